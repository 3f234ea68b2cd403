/*
 * Carries out user-interface requests that edit or read the current project's work cell, home
 * position and device document. A request text is first parsed in fromString, which collects the
 * values in locals and stores them only once the whole request has been read, so a refused request
 * leaves the task as it was. Tasks with limits then test the stored values in checkValid. Later
 * run fetches the shared document from FileSystem, ends with Error when an edit finds none, and
 * passes the values on. Work-cell edits report through endBy, which turns the cell's integer
 * result into the end state, while the two document getters splice JSON text into the base reply.
 */
#include "control/task/manage/CoordFrameTasks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/CartesianAxes.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/model/PhysicalBounds.h"
#include "control/task/BoundsWalk.h"
#include "control/task/DescribeText.h"
#include "control/task/RobotService.h"
#include "control/task/SetupRequest.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

namespace {

using v::common::kRotationAxes;
using v::common::kTranslationAxes;

// Six decimals, so 0.5 gives "0.500000". snprintf cuts a very large value to the 63 characters
// that fit instead of writing past the buffer.
std::string fixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

std::string triple(const std::array<double, 3>& v) { return fixed(v[0]) + " " + fixed(v[1]) + " " + fixed(v[2]); }

// A refused edit answers with the reason of the record the workcell raised.
void endBy(Task& task, int workcellResult) {
    // lastRefusal() is asked of the class, not of one cell or task, so it has to be read directly
    // after the operation that failed, before another edit can replace the reason.
    if (workcellResult != 0) task.setErrorCode(Workcell::lastRefusal());
    task.setToEnd(workcellResult == 0 ? Task::Finished : Task::Error);
}

}  // namespace

// Fills a fresh record and assigns it as a whole at the end. An exception from any key skips the
// assignment, and a reused task keeps nothing of its former values, not even an inertia the new
// request leaves out.
void CoordTcpFields::read(const std::string& text) {
    CoordTcpFields fields;
    readSetupRequest(text, [&](const SetupRequest& req) {
        fields.name = req.text("name");
        fields.rpy = req.numbers<kRotationAxes>("rpy");
        fields.xyz = req.numbers<kTranslationAxes>("xyz");
        fields.mass = req.number("mass");
        fields.centroid = req.numbers<3>("centroid");
        // The only optional key: when absent, the zeros of the fresh record stay. When present it
        // must hold usable numbers like the other lists.
        if (req.find("inertiatensor") != nullptr) fields.inertiatensor = req.numbers<6>("inertiatensor");
    });
    *this = fields;
}

// Each inertia value is followed by a space, the last one included, so the text ends in a blank.
std::string CoordTcpFields::describe() const {
    std::string text = name + ",rpy:" + triple(rpy) + ",xyz:" + triple(xyz) + ",mass:" + fixed(mass) +
                       ",centroid:" + triple(centroid) + ",inertiatensor:";
    for (double v : inertiatensor) text += fixed(v) + " ";
    return text;
}

bool CoordTcpFields::withinBounds() const {
    return bounds::framePose(xyz, rpy) && bounds::payload(mass, centroid) && bounds::inertia(inertiatensor);
}

// Hands all five values to the tool walk without asking withinBounds first, unlike the user-frame
// version, which tests the bounds and walks only on a refusal.
UnusableValue CoordTcpFields::unusable() const {
    return BoundsWalk::tool(xyz.data(), rpy.data(), mass, centroid.data(), inertiatensor);
}

// The header is parsed first but applied last: if read throws, neither the header nor the frame
// values of this task have changed.
void AddCoordTcpTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    read(text);
    applyRequestHeader(header);
}

void AddCoordTcpTask::run(void*) {
    // The local shared_ptr keeps this cell alive until the edit is done, even if the file system
    // takes up another one meanwhile.
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->addTcp(name, rpy.data(), xyz.data(), mass, centroid.data(), inertiatensor.data()));
}

void ModifyCoordTcpTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    read(text);
    applyRequestHeader(header);
}

void ModifyCoordTcpTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->modifyTcp(name, rpy.data(), xyz.data(), mass, centroid.data(), inertiatensor.data()));
}

// The base class depends on Sub, so its members are reached through Task:: or this->; a bare
// applyRequestHeader would not be found by the compiler.
template <int Sub>
void CoordNameTask<Sub>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    std::string read;
    readSetupRequest(text, [&](const SetupRequest& req) { read = req.text("name"); });
    this->applyRequestHeader(header);
    name = std::move(read);
}

// className has no general definition, only these four. They must stand before the explicit
// instantiations below, and a further Sub needs its own specialization or its describe text will
// not link.
template <>
const char* CoordNameTask<45>::className() { return "DeleteCoordTcpTask"; }
template <>
const char* CoordNameTask<48>::className() { return "DeleteCoordUserTask"; }
template <>
const char* CoordNameTask<49>::className() { return "SetDefaultCoordTcpTask"; }
template <>
const char* CoordNameTask<50>::className() { return "SetDefaultCoordUserTask"; }

namespace {

// Maps the wire sub-number to the cell's operation. The default branch stands for 50, so a newly
// instantiated number needs its own case, or it would set the default user frame.
int coordNameOperation(Workcell& cell, int sub, const std::string& name) {
    switch (sub) {
        case 45: return cell.deleteCoordTcp(name);
        case 48: return cell.deleteCoordUser(name);
        case 49: return cell.setCoordTcp(name);
        default: return cell.setCoordUser(name);
    }
}

}  // namespace

template <int Sub>
void CoordNameTask<Sub>::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return this->setToEnd(Task::Error);
    endBy(*this, coordNameOperation(*cell, Sub, name));
}

// The member bodies are in this .cpp, so other translation units can link only against the numbers
// instantiated here.
template class CoordNameTask<45>;
template class CoordNameTask<48>;
template class CoordNameTask<49>;
template class CoordNameTask<50>;

// Works like the tool-frame read, but without an optional key: name, rpy and xyz are all asked for
// directly.
void CoordUserFields::read(const std::string& text) {
    CoordUserFields fields;
    readSetupRequest(text, [&](const SetupRequest& req) {
        fields.name = req.text("name");
        fields.rpy = req.numbers<kRotationAxes>("rpy");
        fields.xyz = req.numbers<kTranslationAxes>("xyz");
    });
    *this = fields;
}

std::string CoordUserFields::describe() const { return name + ",rpy:" + triple(rpy) + ",xyz:" + triple(xyz); }

bool CoordUserFields::withinBounds() const { return bounds::framePose(xyz, rpy); }

// An empty result means usable. The walk runs only after a refusal and takes xyz before rpy, so a
// bad length is named ahead of a bad angle.
UnusableValue CoordUserFields::unusable() const {
    if (withinBounds()) return {};
    BoundsWalk w;
    w.lengths("xyz", xyz.data(), xyz.size());
    w.finite("rpy", rpy.data(), rpy.size());
    return w.found();
}

void AddCoordUserTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    read(text);
    applyRequestHeader(header);
}

void AddCoordUserTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->addCoordUser(name, rpy.data(), xyz.data()));
}

void ModifyCoordUserTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    read(text);
    applyRequestHeader(header);
}

void ModifyCoordUserTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->modifyCoordUser(name, rpy.data(), xyz.data()));
}

// The missing ":" after "rz" is the text the user interface's logs know.
std::string SetInstallationTask::getDescribe() {
    return "SetInstallationTask:value{ry:" + fixed(ry) + ",rz" + fixed(rz) + "}";
}

// Both angles are read before either is stored, so a request that throws cannot leave a new ry
// beside an old rz.
void SetInstallationTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double readRy = 0.0;
    double readRz = 0.0;
    readSetupRequest(text, [&](const SetupRequest& req) {
        readRy = req.number("ry");
        readRz = req.number("rz");
    });
    applyRequestHeader(header);
    ry = readRy;
    rz = readRz;
}

// Written as "<=" on purpose of NaN: comparisons with NaN are false, so it is refused, whereas a
// negated ">" would let it through. For example -3.14 passes and 3.2 does not.
bool SetInstallationTask::checkValid() { return std::fabs(ry) <= M_PI && std::fabs(rz) <= M_PI; }

void SetInstallationTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    // Must come before the setG submission: when the cell refuses the angles, the live model must
    // not turn to a mounting the document does not hold.
    if (const int refused = cell->setInstallation(ry, rz); refused != 0) return endBy(*this, refused);
    auto gravity = std::make_shared<SetGTask>();
    gravity->ry = ry;
    gravity->rz = rz;
    // The outcome of this call is not looked at, so the task ends Finished once the document holds
    // the angles, whatever becomes of the setG task.
    RobotService::call(gravity, Task::Internal, -1, -1);
    setToEnd(Finished);
}

std::string SetInitPointTask::getDescribe() {
    std::string text = "SetInitPointTask:init point:{";
    for (std::size_t i = 0; i < initPoint.size(); ++i) text += (i == 0 ? "" : ",") + fixed(initPoint[i]);
    return text + "}";
}

// Bad input takes two ways. A missing list or a non-number is refused at once and nothing is
// stored; a list that is too long only sets a problem text, so the task still gets its header and
// checkValid can answer with the reason.
void SetInitPointTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::vector<double> read;
    std::string problem;
    readSetupRequest(text, [&](const SetupRequest& req) {
        const rapidjson::Value* v = req.find("initPoint");
        if (v == nullptr || !v->IsArray()) SetupRequest::refuse("initPoint", "is missing or not a list");
        // The whole list is checked for type before its length is looked at, so an overlong list
        // that also holds a text is refused here and not by the count.
        for (const rapidjson::Value& e : v->GetArray()) {
            if (!e.IsNumber()) SetupRequest::refuse("initPoint", "holds a value that is not a number");
        }
        if (v->Size() > ProjectSetting::kMaxInitPointValues) {
            problem = "\"initPoint\" holds " + std::to_string(v->Size()) + " values, more than the " +
                      std::to_string(ProjectSetting::kMaxInitPointValues) + " joint slots of a point";
            // Leaves only the lambda. The code after it still runs and stores an empty initPoint
            // together with the problem. An empty list, by contrast, passes with no problem set.
            return;
        }
        for (const rapidjson::Value& e : v->GetArray()) read.push_back(e.GetDouble());
    });
    applyRequestHeader(header);
    initPoint = std::move(read);
    // Also overwrites the problem of an earlier request with an empty text, so a task that is read
    // again is judged by its latest list alone.
    problem_ = std::move(problem);
}

bool SetInitPointTask::checkValid() {
    if (problem_.empty()) return true;
    setErrorCode(problem_);
    return false;
}

void SetInitPointTask::run(void*) {
    const std::shared_ptr<ProjectSetting> settings = FileSystem::getInstance()->getProjectSetting();
    if (!settings) return setToEnd(Error);
    // checkValid kept the count within what the settings hold.
    if (!settings->setInitPoint(initPoint)) return setToEnd(Error);
    setToEnd(Finished);
}

namespace {

// The base answer with `keys` (already JSON: ,"k":v...) after "error".
std::string documentReply(std::string base, const char* key, const std::string& json) {
    // Relies on the base ending in exactly "}}" with at least one key inside "res", since a comma
    // follows. With key "workcell" and json {"a":1}, a base {"res":{...}} becomes
    // {"res":{...,"workcell":{"a":1}}}. A base shorter than two characters would make the size
    // wrap around and resize throw.
    base.resize(base.size() - 2);  // the close of "res" and of the object
    return base + ",\"" + key + "\":" + (json.empty() ? std::string("{}") : json) + "}}";
}

}  // namespace

// Without a cell the text is emptied, not left from an earlier run, and documentReply turns the
// empty text into {}. The document is captured here, so toString shows its state at run time.
void GetWorkcellTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    workcell = cell ? cell->toString() : std::string();
    setToEnd(Finished);
}

std::string GetWorkcellTask::toString() { return documentReply(Task::toString(), "workcell", workcell); }

void GetDeviceTask::run(void*) {
    const std::shared_ptr<WorkcellDevice> doc = FileSystem::getInstance()->getWorkcellDevice();
    device = doc ? doc->toString() : std::string();
    setToEnd(Finished);
}

std::string GetDeviceTask::toString() { return documentReply(Task::toString(), "device", device); }

// ---- drawables ----

namespace {

// The result refers into the request's own document and must not outlive the readSetupRequest
// callback. refuse must not return, because the next line dereferences v.
const rapidjson::Value& drawableObject(const SetupRequest& req, const char* key) {
    const rapidjson::Value* v = req.find(key);
    if (v == nullptr || !v->IsObject()) SetupRequest::refuse(key, "is missing or not an object");
    return *v;
}

// The target is taken as a reference to an array of exactly three, so a field of another length
// fails to compile.
void copyThree(const std::array<double, 3>& from, double (&to)[3]) {
    for (std::size_t i = 0; i < 3; ++i) to[i] = from[i];
}

// A mesh file name that stays inside the work-cell folder: not empty, no
// parent-directory step.
bool meshFileInsideFolder(const std::string& file) {
    if (file.empty()) return false;
    std::size_t start = 0;
    while (start <= file.size()) {
        // For the last step find returns npos, which min turns into the text's length; start then
        // becomes length + 1 and the loop ends. After a trailing "/" start equals the length,
        // which compare still accepts as an empty step.
        const std::size_t end = std::min(file.find('/', start), file.size());
        if (file.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// The constructors and the assignment are defined here because the header only forward-declares
// Drawable, while creating and copying one needs the full type.
DrawableTaskFields::DrawableTaskFields() : drawable(std::make_shared<Drawable>()) {}
// Copies the drawable itself, not the pointer, so a copied task and its source can be changed
// independently.
DrawableTaskFields::DrawableTaskFields(const DrawableTaskFields& other)
    : drawable(std::make_shared<Drawable>(*other.drawable)) {}
// Writes into the object this task already owns, so the pointer stays the same and never becomes
// null.
DrawableTaskFields& DrawableTaskFields::operator=(const DrawableTaskFields& other) {
    *drawable = *other.drawable;
    return *this;
}
DrawableTaskFields::~DrawableTaskFields() = default;

// The nested objects are wrapped as requests of their own, so their keys meet the same checks as
// the outer ones. The owned drawable is overwritten only after the last key has been read.
void DrawableTaskFields::read(const std::string& text) {
    Drawable d;
    readSetupRequest(text, [&](const SetupRequest& req) {
        d.name = req.text("name");
        const SetupRequest ref(drawableObject(req, "ref"));
        d.ref.name = ref.text("name");
        d.ref.type = ref.text("type");
        copyThree(ref.numbers<kRotationAxes>("rpy"), d.ref.rpy);
        copyThree(ref.numbers<kTranslationAxes>("xyz"), d.ref.xyz);
        copyThree(req.numbers<kRotationAxes>("rpy"), d.rpy);
        copyThree(req.numbers<kTranslationAxes>("xyz"), d.xyz);
        const SetupRequest mesh(drawableObject(req, "mesh"));
        d.mesh.type = mesh.text("type");
        d.mesh.file = mesh.text("file");
        d.mesh.location = mesh.text("location");
        copyThree(mesh.numbers<3>("size"), d.mesh.size);
        const SetupRequest material(drawableObject(req, "material"));
        d.material.type = material.text("type");
        d.material.color = material.text("color");
    });
    *drawable = d;
}

std::string AddDrawableTask::getDescribe() { return "AddDrawableTask{" + describetext::shown(drawable->name) + "}"; }

void AddDrawableTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    read(text);
    applyRequestHeader(header);
}

void AddDrawableTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->addDrawable(*drawable));
}

std::string EditDrawableTask::getDescribe() { return "EditDrawableTask{" + describetext::shown(drawable->name) + "}"; }

void EditDrawableTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    read(text);
    applyRequestHeader(header);
}

void EditDrawableTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->modifyDrawable(*drawable));
}

std::string RenameDrawableTask::getDescribe() {
    return "RenameDrawableTask:value{" + describetext::shown(name) + ", " + describetext::shown(newname) + "}";
}

void RenameDrawableTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName, readNew;
    readSetupRequest(text, [&](const SetupRequest& req) {
        readName = req.text("name");
        readNew = req.text("newname");
    });
    applyRequestHeader(header);
    name = readName;
    newname = readNew;
}

void RenameDrawableTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    // The files thread is the only one that changes the list, so the look-up
    // still holds when the rename runs.
    if (newname != name && cell->findDrawable(name) && cell->findDrawable(newname)) {
        const std::string title = Globalization::T("Modify model error");
        const std::string detail = Globalization::T("Model with the same name already exists");
        // The 1 and 98 give the record number 0x00010062, 98 being 0x62. Only the record's reason
        // text is passed on to the task.
        setErrorCode(RCError(0, 1, 98, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false).reason());
        return setToEnd(Error);
    }
    endBy(*this, cell->renameDrawable(name, newname));
}

std::string DeleteDrawableTask::getDescribe() {
    return "DeleteDrawableTask:{" + describetext::shown(name) + ", " + (removemesh ? "1" : "0") + "}";
}

void DeleteDrawableTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    bool readRemove = false;
    readSetupRequest(text, [&](const SetupRequest& req) {
        readName = req.text("name");
        readRemove = req.flag("removemesh");
    });
    applyRequestHeader(header);
    name = readName;
    removemesh = readRemove;
}

void DeleteDrawableTask::run(void*) {
    const std::shared_ptr<FileSystem> files = FileSystem::getInstance();
    const std::shared_ptr<Workcell> cell = files->getWorkcell();
    if (!cell) return setToEnd(Error);
    if (removemesh) {
        // The look-up has to precede deleteDrawable, since the list entry is what knows the mesh
        // file's name.
        const std::shared_ptr<Drawable> found = cell->findDrawable(name);
        const std::shared_ptr<SystemSetting> settings = files->getSystemSetting();
        // If the drawable, the settings or an acceptable file name is lacking, only the file step
        // is skipped; deleteDrawable below still runs and decides how the task ends.
        if (found && settings && meshFileInsideFolder(found->mesh.file)) {
            // Raises "Delete file error" with the file's name when it fails;
            // the drawable goes from the list all the same.
            (void)FileOperation::deleteFile(files->getParentPath() + "/project/" + settings->getProject() +
                                            "/workcell/" + found->mesh.file);
        }
    }
    endBy(*this, cell->deleteDrawable(name));
}

}  // namespace rc::control
