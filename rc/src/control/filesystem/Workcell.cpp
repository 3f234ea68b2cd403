/*
 * Keeps the robot cell in memory, converts it to and from JSON, and answers lookups and edits by
 * name. One mutex guards the lists and both selected names, and the selections are plain names
 * resolved at lookup time. Edits pass a small change function to changeOrRaise, which runs it
 * under the lock and raises the error after releasing it if the change was refused. Stored records
 * are replaced rather than written into, so pointers already handed out keep their old values.
 * Loading follows another path: it builds new lists without the lock, throws on the first
 * malformed entry, and swaps the lists in at the end.
 */
#include "control/filesystem/Workcell.h"

#include <algorithm>
#include <cstring>

#include "common/CartesianAxes.h"
#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"

namespace rc::control {

// None of the edits below raises this counter, so a caller that changes a tool through addTcp or
// modifyTcp has to do it itself.
std::atomic<std::uint32_t> Workcell::s_id_change{0};

namespace {

using jsonutil::Allocator;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

// Per thread: a caller reads its own refusal, whatever other threads edit.
thread_local std::string t_last_refusal;

// Raises a recorded category-1 error; returns its code.
int raiseError(std::uint32_t number, const char* title, const char* detail, RCError::RcEvent event = RCError::NONE) {
    // Both texts pass through Globalization::T before the error is built, so lastRefusal later
    // returns them in that form, not as the literals given here.
    const std::string t = Globalization::T(title);
    const std::string d = Globalization::T(detail);
    const RCError err(0, 1, number, t.c_str(), d.c_str(), event, true, false, "", 0, false);
    t_last_refusal = err.reason();
    return static_cast<int>(err.code);
}

// The caller must hold the workcell's mutex, since the list may otherwise change during the loop.
// The pointer is returned by value, so the record outlives a later erase from the list. Entries
// are dereferenced without a null test: whatever is put into a list must be a real record.
template <typename T>
std::shared_ptr<T> firstNamed(const std::vector<std::shared_ptr<T>>& list, const std::string& name) {
    for (const auto& e : list) {
        if (e->name == name) return e;
    }
    return nullptr;
}

template <typename T>
bool eraseFirstNamed(std::vector<std::shared_ptr<T>>& list, const std::string& name) {
    // Removes one entry only. With the names A, B, A, deleting A leaves B, A, and the next lookup
    // of A finds what was the second one.
    auto it = std::find_if(list.begin(), list.end(), [&name](const std::shared_ptr<T>& e) { return e->name == name; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Records handed out by the lookups are shared with readers on other
// threads, so a change never writes into one: it copies the record, changes
// the copy and puts the copy in its place. A reader keeps a consistent,
// if older, record without holding the lock.
template <typename T, typename Change>
bool replaceFirstNamed(std::vector<std::shared_ptr<T>>& list, const std::string& name, Change change) {
    // The loop variable must be a reference, or the new pointer would land in a local copy and the
    // list would keep the old record. The entry keeps its position, which matters because the
    // first of several equal names wins. If the change throws, the slot still holds the old
    // record.
    for (auto& e : list) {
        if (e->name != name) continue;
        auto fresh = std::make_shared<T>(*e);
        change(*fresh);
        e = std::move(fresh);
        return true;
    }
    return false;
}

// Copies exactly three doubles whatever the array's declared size, so both sides must be non-null,
// hold at least three values and not overlap.
void copy3(double* to, const double* from) { std::memcpy(to, from, 3 * sizeof(double)); }

// The record belongs to no list until the caller pushes it; findCoordUserLocked relies on that to
// hand out a frame's pose as a user frame without storing it.
std::shared_ptr<WorkcellUser> newUser(const std::string& name, const double* rpy, const double* xyz) {
    auto u = std::make_shared<WorkcellUser>();
    u->name = name;
    copy3(u->rpy, rpy);
    copy3(u->xyz, xyz);
    return u;
}

// Without an inertia tensor the tool keeps the one it has.
void setTcp(WorkcellTcp& t, const double* rpy, const double* xyz, double mass, const double* centroid,
            const double* inertia) {
    // The name is left alone, so the same code serves addTcp and modifyTcp. For a tool just
    // created, a null inertia leaves the six zeros of the default record.
    copy3(t.rpy, rpy);
    copy3(t.xyz, xyz);
    t.mass = mass;
    copy3(t.centroid, centroid);
    if (inertia != nullptr) std::memcpy(t.inertiatensor, inertia, 6 * sizeof(double));
}

// `change` runs under the lock and tells whether it could be made; when it
// could not, the error is raised after the lock is released and its code
// returned.
template <typename Change>
int changeOrRaise(std::mutex& mu, Change change, std::uint32_t number, const char* title, const char* detail,
                  RCError::RcEvent event = RCError::NONE) {
    {
        // The inner block ends the lock before raiseError runs, so translating and recording the
        // error does not hold up other threads. The change itself must not lock the mutex again,
        // because std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(mu);
        if (change()) return 0;
    }
    return raiseError(number, title, detail, event);
}

// A malformed entry refuses the whole document.
[[noreturn]] void refuse(const std::string& where) {
    // Callers depend on this never returning: after a failed check they go straight on to use the
    // pointer they have just tested.
    fsdetail::throwFileError(2823, "File parse error", fsdetail::tr("invalid workcell entry: ") + where);
}

// "tcp_list[2]": where an entry stands, for the error detail.
std::string entry(const char* list, rapidjson::SizeType i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

// Required text member of an entry.
std::string needText(const rapidjson::Value& e, const std::string& where, const char* key) {
    // Checks presence and kind, not content. The refusal names the full path: for entry
    // "tcp_list[2]" and key "name" it reports "tcp_list[2].name".
    const rapidjson::Value* v = jsonutil::member(e, key);
    if (v == nullptr || !v->IsString()) refuse(where + "." + key);
    return jsonutil::uncheckedText(*v);
}

// Here n must not exceed the room in out, as the values go straight into the record being built. A
// refusal half way does no harm, since that record is not yet in the workcell.
void needNumbers(const rapidjson::Value& e, const std::string& where, const char* key, double* out, std::size_t n) {
    if (!jsonutil::requiredNumbers(jsonutil::member(e, key), out, n)) refuse(where + "." + key);
}

// An absent list reads as empty; a present one must be an array of objects.
const rapidjson::Value* listOf(const rapidjson::Value& doc, const char* key) {
    const rapidjson::Value* v = jsonutil::member(doc, key);
    if (v == nullptr) return nullptr;
    if (!v->IsArray()) refuse(key);
    // Every entry is checked before the first one is read, so the loops in fromDom can look up
    // members without testing for an object again.
    for (rapidjson::SizeType i = 0; i < v->Size(); ++i) {
        if (!(*v)[i].IsObject()) refuse(std::string(key) + "[" + std::to_string(i) + "]");
    }
    return v;
}

// Every field is required here, unlike the optional pose of a frame or the mass of a tool. A
// drawable carries two poses, its own and that of its ref, and errors tell them apart as
// "drawable_list[0].rpy" and "drawable_list[0].ref.rpy".
std::shared_ptr<Drawable> readDrawable(const rapidjson::Value& e, rapidjson::SizeType i) {
    const std::string where = entry("drawable_list", i);
    auto d = std::make_shared<Drawable>();
    d->name = needText(e, where, "name");
    const rapidjson::Value* ref = jsonutil::member(e, "ref");
    if (ref == nullptr || !ref->IsObject()) refuse(where + ".ref");
    d->ref.name = needText(*ref, where + ".ref", "name");
    d->ref.type = needText(*ref, where + ".ref", "type");
    needNumbers(*ref, where + ".ref", "rpy", d->ref.rpy, kRotationAxes);
    needNumbers(*ref, where + ".ref", "xyz", d->ref.xyz, kTranslationAxes);
    needNumbers(e, where, "rpy", d->rpy, kRotationAxes);
    needNumbers(e, where, "xyz", d->xyz, kTranslationAxes);
    const rapidjson::Value* mesh = jsonutil::member(e, "mesh");
    if (mesh == nullptr || !mesh->IsObject()) refuse(where + ".mesh");
    d->mesh.type = needText(*mesh, where + ".mesh", "type");
    d->mesh.file = needText(*mesh, where + ".mesh", "file");
    d->mesh.location = needText(*mesh, where + ".mesh", "location");
    needNumbers(*mesh, where + ".mesh", "size", d->mesh.size, 3);
    const rapidjson::Value* material = jsonutil::member(e, "material");
    if (material == nullptr || !material->IsObject()) refuse(where + ".material");
    d->material.type = needText(*material, where + ".material", "type");
    d->material.color = needText(*material, where + ".material", "color");
    return d;
}

// Must write every key that readDrawable demands, or a saved project would be refused at the next
// load. The allocator has to be the one of the document that receives the value, because RapidJSON
// moves the nested values in without copying them.
rapidjson::Value writeDrawable(const Drawable& d, Allocator& a) {
    rapidjson::Value o(rapidjson::kObjectType);
    jsonutil::addString(o, "name", d.name, a);
    rapidjson::Value ref(rapidjson::kObjectType);
    jsonutil::addString(ref, "name", d.ref.name, a);
    jsonutil::addString(ref, "type", d.ref.type, a);
    jsonutil::addArray(ref, "rpy", d.ref.rpy, kRotationAxes, a);
    jsonutil::addArray(ref, "xyz", d.ref.xyz, kTranslationAxes, a);
    jsonutil::add(o, "ref", std::move(ref), a);
    jsonutil::addArray(o, "rpy", d.rpy, kRotationAxes, a);
    jsonutil::addArray(o, "xyz", d.xyz, kTranslationAxes, a);
    rapidjson::Value mesh(rapidjson::kObjectType);
    jsonutil::addString(mesh, "type", d.mesh.type, a);
    jsonutil::addString(mesh, "file", d.mesh.file, a);
    jsonutil::addString(mesh, "location", d.mesh.location, a);
    jsonutil::addArray(mesh, "size", d.mesh.size, 3, a);
    jsonutil::add(o, "mesh", std::move(mesh), a);
    rapidjson::Value material(rapidjson::kObjectType);
    jsonutil::addString(material, "type", d.material.type, a);
    jsonutil::addString(material, "color", d.material.color, a);
    jsonutil::add(o, "material", std::move(material), a);
    return o;
}

}  // namespace

// SetObject drops whatever the document held. The lock then stays held until the last list is
// written, so the lists and selections in the output belong to the same moment.
void Workcell::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    std::lock_guard<std::mutex> lock(m_mu);

    rapidjson::Value frames(rapidjson::kArrayType);
    for (const auto& f : m_frame_list) {
        rapidjson::Value o(rapidjson::kObjectType);
        jsonutil::addString(o, "name", f->name, a);
        jsonutil::addString(o, "refframe", f->refframe, a);
        jsonutil::addArray(o, "rpy", f->rpy, kRotationAxes, a);
        jsonutil::addArray(o, "xyz", f->xyz, kTranslationAxes, a);
        // PushBack moves the object out and leaves it null, which is why a new one is made on each
        // pass.
        frames.PushBack(o, a);
    }
    jsonutil::add(doc, "frame_list", std::move(frames), a);

    rapidjson::Value config(rapidjson::kObjectType);
    jsonutil::addString(config, "tcp", m_current_tcp, a);
    jsonutil::addString(config, "user", m_current_user, a);
    jsonutil::add(doc, "device_config", std::move(config), a);

    rapidjson::Value tcps(rapidjson::kArrayType);
    for (const auto& t : m_tcp_list) {
        rapidjson::Value o(rapidjson::kObjectType);
        jsonutil::addString(o, "name", t->name, a);
        jsonutil::addArray(o, "rpy", t->rpy, kRotationAxes, a);
        jsonutil::addArray(o, "xyz", t->xyz, kTranslationAxes, a);
        jsonutil::addArray(o, "centroid", t->centroid, 3, a);
        // Mass and inertia are written even if the loaded file had none: a tool read without them
        // comes back out with mass 0 and six zeros.
        jsonutil::add(o, "mass", rapidjson::Value(t->mass), a);
        jsonutil::addArray(o, "inertiatensor", t->inertiatensor, 6, a);
        tcps.PushBack(o, a);
    }
    jsonutil::add(doc, "tcp_list", std::move(tcps), a);

    rapidjson::Value users(rapidjson::kArrayType);
    for (const auto& u : m_user_list) {
        rapidjson::Value o(rapidjson::kObjectType);
        jsonutil::addString(o, "name", u->name, a);
        jsonutil::addArray(o, "rpy", u->rpy, kRotationAxes, a);
        jsonutil::addArray(o, "xyz", u->xyz, kTranslationAxes, a);
        users.PushBack(o, a);
    }
    jsonutil::add(doc, "user_list", std::move(users), a);

    rapidjson::Value drawables(rapidjson::kArrayType);
    for (const auto& d : m_drawable_list) drawables.PushBack(writeDrawable(*d, a), a);
    jsonutil::add(doc, "drawable_list", std::move(drawables), a);
}

void Workcell::fromDom(rapidjson::Document& doc) {
    if (!doc.IsObject()) refuse("document");
    // Everything is read into fresh lists first, so that a refused document
    // leaves the workcell as it was.
    std::vector<std::shared_ptr<Frame>> frames;
    std::vector<std::shared_ptr<WorkcellTcp>> tcps;
    std::vector<std::shared_ptr<WorkcellUser>> users;
    std::vector<std::shared_ptr<Drawable>> drawables;

    // An absent list skips the block and leaves the new vector empty, and the swap at the end then
    // clears the stored list. A document with nothing but a valid device_config therefore loads
    // and empties the cell.
    if (const rapidjson::Value* list = listOf(doc, "frame_list")) {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
            const rapidjson::Value& e = (*list)[i];
            const std::string where = entry("frame_list", i);
            auto f = std::make_shared<Frame>();
            f->name = needText(e, where, "name");
            f->refframe = needText(e, where, "refframe");
            // A lone rpy or xyz is passed over without a refusal and not even checked; the frame
            // then keeps its zero pose.
            const rapidjson::Value* rpy = jsonutil::member(e, "rpy");
            const rapidjson::Value* xyz = jsonutil::member(e, "xyz");
            // The pose is optional, but only as a pair.
            if (rpy != nullptr && xyz != nullptr) {
                needNumbers(e, where, "rpy", f->rpy, kRotationAxes);
                needNumbers(e, where, "xyz", f->xyz, kTranslationAxes);
            }
            frames.push_back(std::move(f));
        }
    }

    // Unlike the lists, this object and both its names are required. The names are not compared
    // with the lists, so a selection may name a tool or user frame that the document does not
    // contain.
    const rapidjson::Value* config = jsonutil::member(doc, "device_config");
    if (config == nullptr || !config->IsObject()) refuse("device_config");
    // These pointers lead into the document and are used again under the lock below, so the
    // document must not be modified in between.
    const rapidjson::Value* tcpName = jsonutil::member(*config, "tcp");
    const rapidjson::Value* userName = jsonutil::member(*config, "user");
    if (tcpName == nullptr || !tcpName->IsString()) refuse("device_config.tcp");
    if (userName == nullptr || !userName->IsString()) refuse("device_config.user");

    if (const rapidjson::Value* list = listOf(doc, "tcp_list")) {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
            const rapidjson::Value& e = (*list)[i];
            const std::string where = entry("tcp_list", i);
            auto t = std::make_shared<WorkcellTcp>();
            t->name = needText(e, where, "name");
            // A missing mass leaves 0, while one of another kind refuses the document. Whole
            // numbers are accepted too, as GetDouble converts them.
            if (const rapidjson::Value* mass = jsonutil::member(e, "mass")) {
                if (!mass->IsNumber()) refuse(where + ".mass");
                t->mass = mass->GetDouble();
            }
            needNumbers(e, where, "rpy", t->rpy, kRotationAxes);
            needNumbers(e, where, "xyz", t->xyz, kTranslationAxes);
            needNumbers(e, where, "centroid", t->centroid, 3);
            if (jsonutil::member(e, "inertiatensor") != nullptr) {
                needNumbers(e, where, "inertiatensor", t->inertiatensor, 6);
            }
            tcps.push_back(std::move(t));
        }
    }

    if (const rapidjson::Value* list = listOf(doc, "user_list")) {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
            const rapidjson::Value& e = (*list)[i];
            const std::string where = entry("user_list", i);
            auto u = std::make_shared<WorkcellUser>();
            u->name = needText(e, where, "name");
            needNumbers(e, where, "rpy", u->rpy, kRotationAxes);
            needNumbers(e, where, "xyz", u->xyz, kTranslationAxes);
            users.push_back(std::move(u));
        }
    }

    if (const rapidjson::Value* list = listOf(doc, "drawable_list")) {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i) drawables.push_back(readDrawable((*list)[i], i));
    }

    // Locking only now keeps other threads running during the parse. The lock is declared after
    // the vectors and so is destroyed before them: the old records, now in the local vectors, are
    // released once the mutex is free.
    std::lock_guard<std::mutex> lock(m_mu);
    m_frame_list.swap(frames);
    m_current_tcp = jsonutil::uncheckedText(*tcpName);
    m_current_user = jsonutil::uncheckedText(*userName);
    m_tcp_list.swap(tcps);
    m_user_list.swap(users);
    m_drawable_list.swap(drawables);
}

std::shared_ptr<WorkcellTcp> Workcell::findCoordTcp(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return firstNamed(m_tcp_list, name);
}

std::shared_ptr<Frame> Workcell::findFrame(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return firstNamed(m_frame_list, name);
}

// The caller must already hold the mutex; locking here would deadlock findCoordUser,
// findDefaultUser and addCoordUser.
std::shared_ptr<WorkcellUser> Workcell::findCoordUserLocked(const std::string& name) const {
    // User frames come first, so one that shares its name with a frame hides that frame from user
    // lookups.
    if (auto u = firstNamed(m_user_list, name)) return u;
    // Each call builds a new record, so writing into it changes neither the frame nor the user
    // list. The frame's refframe is not carried over.
    if (auto f = firstNamed(m_frame_list, name)) return newUser(name, f->rpy, f->xyz);
    return nullptr;
}

std::shared_ptr<WorkcellUser> Workcell::findCoordUser(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return findCoordUserLocked(name);
}

// The name is resolved on each call, so the result follows edits of the selected tool. It is empty
// when no tool has that name, and callers have to test for that.
std::shared_ptr<WorkcellTcp> Workcell::findDefaultTcp() {
    std::lock_guard<std::mutex> lock(m_mu);
    return firstNamed(m_tcp_list, m_current_tcp);
}

// The selected name may belong to a plain frame, in which case the result is a detached copy of
// its pose.
std::shared_ptr<WorkcellUser> Workcell::findDefaultUser() {
    std::lock_guard<std::mutex> lock(m_mu);
    return findCoordUserLocked(m_current_user);
}

// Both names are taken under one lock, so a load on another thread cannot yield the old tool name
// with the new user name.
std::pair<std::string, std::string> Workcell::getDeviceConfig() {
    std::lock_guard<std::mutex> lock(m_mu);
    return {m_current_tcp, m_current_user};
}

// A name can be selected before its tool exists; findDefaultTcp stays empty until such a tool is
// added.
int Workcell::setCoordTcp(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_current_tcp = name;
    return 0;
}

int Workcell::setCoordUser(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_current_user = name;
    return 0;
}

// Only meaningful right after an edit returned an error on this same thread: a successful edit
// does not clear the text, and a document refused by fromDom does not set it.
std::string Workcell::lastRefusal() { return t_last_refusal; }

int Workcell::addTcp(const std::string& name, double* rpy, double* xyz, double mass, double* centroid,
                     double* inertia) {
    return changeOrRaise(
        m_mu,
        [&] {
            // The test and the insertion run under the same lock, so two threads adding the same
            // name cannot both succeed.
            if (firstNamed(m_tcp_list, name)) return false;
            auto t = std::make_shared<WorkcellTcp>();
            t->name = name;
            setTcp(*t, rpy, xyz, mass, centroid, inertia);
            m_tcp_list.push_back(std::move(t));
            return true;
        },
        1282, "Add TCP coordinate error", "The same TCP coordinate exists");
}

int Workcell::modifyTcp(const std::string& name, double* rpy, double* xyz, double mass, double* centroid,
                        double* inertia) {
    return changeOrRaise(
        m_mu,
        [&] {
            // A tool already fetched by a reader keeps its old values; the reader has to look the
            // name up again to see the new ones.
            return replaceFirstNamed(m_tcp_list, name,
                                     [&](WorkcellTcp& t) { setTcp(t, rpy, xyz, mass, centroid, inertia); });
        },
        1283, "Modify TCP coordinate error", "TCP does not exist");
}

// The selection is not reset. After the selected tool is deleted, findDefaultTcp returns empty
// unless another entry has the same name.
int Workcell::deleteCoordTcp(const std::string& name) {
    return changeOrRaise(
        m_mu, [&] { return eraseFirstNamed(m_tcp_list, name); }, 1284, "Delete TCP coordinate error",
        "TCP does not exist");
}

int Workcell::addCoordUser(const std::string& name, double* rpy, double* xyz) {
    return changeOrRaise(
        m_mu,
        [&] {
            // This looks at frames as well as user frames: with a frame "base" in the cell, adding
            // a user frame "base" is refused with 1285.
            if (findCoordUserLocked(name)) return false;
            m_user_list.push_back(newUser(name, rpy, xyz));
            return true;
        },
        1285, "Add user coordinate error", "Same user coordinate exists");
}

int Workcell::modifyCoordUser(const std::string& name, double* rpy, double* xyz) {
    return changeOrRaise(
        m_mu,
        [&] {
            if (replaceFirstNamed(m_user_list, name, [&](WorkcellUser& u) {
                    copy3(u.rpy, rpy);
                    copy3(u.xyz, xyz);
                }))
                return true;
            // Take a frame "base" with yaw 0 and no user frame of that name. Setting yaw 0.5
            // appends a user frame "base", so findCoordUser gives 0.5 while findFrame still gives
            // 0. The next change finds that user frame in the step above and adds nothing.
            if (!firstNamed(m_frame_list, name)) return false;
            m_user_list.push_back(newUser(name, rpy, xyz));
            return true;
        },
        1286, "Modify user coodinate error", "User coodinate does not exist");
}

// A name that only a frame carries is refused with 1287. Deleting a user frame that hid a frame
// makes the name resolve to the frame's pose again.
int Workcell::deleteCoordUser(const std::string& name) {
    return changeOrRaise(
        m_mu, [&] { return eraseFirstNamed(m_user_list, name); }, 1287, "Delete user coodinate error",
        "User coodinate does not exist");
}

int Workcell::addFrame(const std::string& name, const std::string& refframe, double* rpy, double* xyz) {
    return changeOrRaise(
        m_mu,
        [&] {
            // Only frames are compared, so a frame may take the name of an existing user frame,
            // which then still wins in findCoordUser. The refframe is stored without checking that
            // such a frame exists.
            if (firstNamed(m_frame_list, name)) return false;
            auto f = std::make_shared<Frame>();
            f->name = name;
            f->refframe = refframe;
            copy3(f->rpy, rpy);
            copy3(f->xyz, xyz);
            m_frame_list.push_back(std::move(f));
            return true;
        },
        98, "Add frame error", "Frames with the same name already exists");
}

// Other frames that name this one as their refframe keep that text, and a selected user name that
// resolved to it is not reset.
int Workcell::deleteFrame(const std::string& name) {
    return changeOrRaise(
        m_mu, [&] { return eraseFirstNamed(m_frame_list, name); }, 99, "Delete frame error", "Frame does not exist");
}

int Workcell::setInstallation(double ry, double rz) {
    return changeOrRaise(
        m_mu,
        [&] {
            // Roll sits at index 0 and is kept: {0.1, 0, 0} with ry 0.2 and rz 1.5 becomes {0.1,
            // 0.2, 1.5}. Since the whole record is replaced, no reader sees the new pitch with the
            // old yaw. This is the only edit whose error carries the PAUSE event.
            return replaceFirstNamed(m_frame_list, std::string("base"), [&](Frame& base) {
                base.rpy[1] = ry;
                base.rpy[2] = rz;
            });
        },
        1292, "Can not find base", "", RCError::PAUSE);
}

std::shared_ptr<Drawable> Workcell::findDrawable(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return firstNamed(m_drawable_list, name);
}

int Workcell::addDrawable(const Drawable& d) {
    return changeOrRaise(
        m_mu,
        [&] {
            if (firstNamed(m_drawable_list, d.name)) return false;
            // Stores its own copy, so the caller's object can be changed or destroyed afterwards.
            m_drawable_list.push_back(std::make_shared<Drawable>(d));
            return true;
        },
        1293, "Add model error", "Model with the same name already exists");
}

int Workcell::modifyDrawable(const Drawable& d) {
    return changeOrRaise(
        m_mu,
        [&] {
            // Overwrites the whole record, not just the fields that differ. To change one field,
            // start from a copy of what findDrawable returns, or the rest falls back to the values
            // in d.
            return replaceFirstNamed(m_drawable_list, d.name, [&](Drawable& stored) { stored = d; });
        },
        98, "Modify model error", "Model does not exist");
}

int Workcell::renameDrawable(const std::string& oldName, const std::string& newName) {
    return changeOrRaise(
        m_mu,
        [&] {
            // Only the entry's own name changes; its position in the list, its ref name and its
            // mesh file stay.
            return replaceFirstNamed(m_drawable_list, oldName, [&](Drawable& stored) { stored.name = newName; });
        },
        98, "Modify model error", "Model does not exist");
}

// Takes the entry out of the list and nothing more; the model file named in its mesh is not
// touched.
int Workcell::deleteDrawable(const std::string& name) {
    return changeOrRaise(
        m_mu, [&] { return eraseFirstNamed(m_drawable_list, name); }, 1287, "Delete model error",
        "Model does not exist");
}

}  // namespace rc::control
