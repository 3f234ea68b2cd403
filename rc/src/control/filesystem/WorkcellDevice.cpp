#include "control/filesystem/WorkcellDevice.h"

#include <stdexcept>

#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/SNSetting.h"
#include "control/model/PhysicalBounds.h"

namespace rc::control {

using namespace jsonutil;

namespace {

// A required key that is missing or of the wrong kind.
struct MissingKey : std::runtime_error {
    explicit MissingKey(const std::string& what) : std::runtime_error("missing or invalid \"" + what + "\"") {}
};

void requireString(const Value* obj, const char* key, std::string& out) {
    if (!string(member(obj, key), out)) throw MissingKey(key);
}

// The count is the vector's own, fixed where it is read: with a count given
// at run time the optimiser could not tell each call's count from the
// others' and warned of writes past the shorter vectors.
template <std::size_t N, typename V>
void requireVector(const Value* obj, const char* key, V& out) {
    // The numbers go to a scratch array first, so `out` is untouched when the key is refused.
    double tmp[N];
    if (!requiredNumbers(member(obj, key), tmp, N)) throw MissingKey(key);
    for (std::size_t i = 0; i < N; ++i) out[static_cast<int>(i)] = tmp[i];
}

// An optional coefficient group: absent (or not an array) reads zeros, an
// array must hold all n numbers.
template <std::size_t N>
void optionalVector(const Value* obj, const char* key, std::array<double, N>& out) {
    // Nothing is written for an absent key; the zeros are those a new Link or FlangeType starts
    // with, so a record filled twice would keep its earlier values.
    if (array(obj, key) != nullptr) requireVector<N>(obj, key, out);
}

// <util>/<configuration name>/config/, fetched afresh from the registry.
std::string configFolder() {
    auto fs = FileSystem::getInstance();
    return fs->getUtilPath() + "/" + fs->getSNSetting()->getConfigName() + "/config/";
}

}  // namespace

void WorkcellDevice::toDom(rapidjson::Document& doc) {
    rapidjson::Document& stored = storedDocument();
    doc.CopyFrom(stored, doc.GetAllocator());
}

// Answers 0, the result of a successful save, without looking at the path.
int WorkcellDevice::saveToFile(const char*) { return 0; }

std::vector<bool> WorkcellDevice::getJointsInvert() { return joint_invert; }

void WorkcellDevice::fromDom(rapidjson::Document& doc) {
    try {
        // A joint file that fails to parse has raised its own error by the time its exception
        // arrives here, and the device error comes on top of it.
        readContent(doc);
    } catch (const std::exception& e) {
        fsdetail::logWarning(std::string("device.json: ") + e.what());
        fsdetail::throwFileError(1537, "Load device file error", "");
    } catch (...) {
        fsdetail::throwFileError(1537, "Load device file error", "");
    }
}

void WorkcellDevice::readContent(rapidjson::Document& doc) {
    rapidjson::Document& stored = storedDocument();
    stored.CopyFrom(doc, stored.GetAllocator());
    link_list.clear();
    joint_list.clear();

    const Value* root = &doc;
    robot_structure = int32Or(member(root, "robot_structure"), 0);

    if (const Value* joints = array(root, "joint_list")) {
        for (const Value& e : joints->GetArray()) {
            std::string name;
            // A wrong element ends the read; skipping it would shift the later joints against the
            // calibration entries, which are matched by index.
            if (!string(&e, name)) throw MissingKey("joint_list");
            // A joint file lies inside the configuration folder; a name that
            // leads elsewhere is refused like a missing key.
            std::string folder = configFolder();
            // Takes off the closing slash: "/u/M1/config/" is passed on as "/u/M1/config".
            folder.pop_back();
            std::string path;
            if (!FileOperation::confinePath(folder, name, path))
                throw std::runtime_error("joint file \"" + name + "\" outside the configuration folder");
            auto joint = std::make_shared<WorkcellJoint>();
            // Throws before the push below when the file is refused, so joint_list holds joints
            // that were read to the end.
            joint->readFromFile(path.c_str());
            joint_list.push_back(joint);
        }
    }

    applyDynamicCalibration();

    joint_invert.clear();
    if (const Value* inv = array(root, "joint_invert")) {
        // Anything but a JSON true counts as not inverted, the number 1 included. The length
        // follows the file, not joint_list.
        for (const Value& e : inv->GetArray()) joint_invert.push_back(e.IsTrue());
    }

    packing_position = v::kdl::Vector7();
    numbersAsFar(array(root, "packing_position"), packing_position.data(), 7);
    rated_payload = numberOr(member(root, "rated_payload"), bounds::kDefaultRatedPayload);

    if (const Value* links = array(root, "link_list")) {
        for (const Value& e : links->GetArray()) {
            auto link = std::make_shared<Link>();
            LinkFromObject(e, link);
            link_list.push_back(link);
        }
    }

    // The new record is in place before the key is checked, so a read that fails here leaves
    // default values behind a non-null pointer.
    Flange = std::make_shared<FlangeType>();
    const Value* flange = object(root, "Flange");
    if (flange == nullptr) throw MissingKey("Flange");
    requireString(flange, "refframe", Flange->refframe);
    requireVector<3>(flange, "rpy", Flange->rpy);
    requireVector<3>(flange, "xyz", Flange->xyz);
    optionalVector(flange, "NF", Flange->NF);
}

void WorkcellDevice::applyDynamicCalibration() {
    const std::string path = configFolder() + "DynamicCalibration.json";
    // fileIsExist answers 0 for a file that is there.
    if (FileOperation::fileIsExist(path) != 0) return;
    // An unreadable calibration leaves the joints with their own coefficients;
    // the read has already raised its own error record.
    try {
        auto cal = FileSystem::getInstance()->getDynamicCalibration();
        cal->readFromFile(path.c_str());
        const auto& entries = cal->joints;
        // Stops at the shorter list: with six joints and four entries, joints 0 to 3 are overlaid
        // and joints 4 and 5 keep the coefficients of their own files.
        for (std::size_t i = 0; i < joint_list.size() && i < entries.size(); ++i)
            joint_list[i]->dynamic_calibration = entries[i];
    } catch (...) {
    }
}

void WorkcellDevice::LinkFromObject(const rapidjson::Value& obj, std::shared_ptr<Link> link) {
    if (!obj.IsObject()) throw MissingKey("link_list");
    const Value* o = &obj;
    requireString(o, "name", link->name);
    requireString(o, "refframe", link->refframe);
    requireString(o, "mesh", link->mesh);
    link->link_mass = numberOr(member(o, "link_mass"), 0.0);
    double tensor[9];
    if (!requiredNumbers(member(o, "link_tensor"), tensor, 9)) throw MissingKey("link_tensor");
    // Element (1, 2) comes from tensor[5], the sixth number in the file.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) link->link_tensor(r, c) = tensor[3 * r + c];
    requireVector<3>(o, "link_length", link->link_length);
    requireVector<3>(o, "link_COG", link->link_COG);
    requireVector<3>(o, "rpy", link->rpy);
    requireVector<3>(o, "xyz", link->xyz);
    requireVector<4>(o, "dh", link->dh);
    link->dh_beta = numberOr(member(o, "dh_beta"), 0.0);
    optionalVector(o, "NF", link->NF);
    optionalVector(o, "FL", link->FL);
    // Without this group the four values stay 0; inside it a single missing key also reads 0.
    if (const Value* bc = member(o, "balance_cylinder")) {
        link->l_ab = numberOr(member(bc, "l_ab"), 0.0);
        link->k = numberOr(member(bc, "k"), 0.0);
        link->f0 = numberOr(member(bc, "f0"), 0.0);
        link->a = numberOr(member(bc, "a"), 0.0);
    }
}

}  // namespace rc::control
