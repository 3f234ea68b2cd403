#include "control/task/manage/CoordFrameTasks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "control/base/RCError.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Workcell.h"
#include "control/task/RobotService.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

std::string fixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

std::string triple(const std::array<double, 3>& v) { return fixed(v[0]) + " " + fixed(v[1]) + " " + fixed(v[2]); }

template <std::size_t N>
void readNumbers(const MoveRequest& req, const char* key, std::array<double, N>& out) {
    std::array<double, N> read{};
    req.numbers(key, read.data(), N);
    out = read;
}

void endBy(Task& task, int workcellResult) { task.setToEnd(workcellResult == 0 ? Task::Finished : Task::Error); }

}  // namespace

std::string AddCoordTcpTask::getDescribe() {
    std::string text = "AddCoordTcpTask:value{name:" + name + ",rpy:" + triple(rpy) + ",xyz:" + triple(xyz) +
                       ",mass:" + fixed(mass) + ",centroid:" + triple(centroid) + ",inertiatensor:";
    for (double v : inertiatensor) text += fixed(v) + " ";
    return text + "}";
}

void AddCoordTcpTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    AddCoordTcpTask read;
    readRequestObject(text, [&](const MoveRequest& req) {
        read.name = req.text("name");
        readNumbers(req, "rpy", read.rpy);
        readNumbers(req, "xyz", read.xyz);
        read.mass = req.number("mass");
        readNumbers(req, "centroid", read.centroid);
        readNumbers(req, "inertiatensor", read.inertiatensor);
    });
    applyRequestHeader(header);
    name = read.name;
    rpy = read.rpy;
    xyz = read.xyz;
    mass = read.mass;
    centroid = read.centroid;
    inertiatensor = read.inertiatensor;
}

bool AddCoordTcpTask::checkValid() { return mass >= 0.0; }

void AddCoordTcpTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell) return setToEnd(Error);
    endBy(*this, cell->addTcp(name, rpy.data(), xyz.data(), mass, centroid.data(), inertiatensor.data()));
}

void CoordUserFields::read(const std::string& text) {
    CoordUserFields fields;
    readRequestObject(text, [&](const MoveRequest& req) {
        fields.name = req.text("name");
        readNumbers(req, "rpy", fields.rpy);
        readNumbers(req, "xyz", fields.xyz);
    });
    *this = fields;
}

std::string CoordUserFields::describe() const { return name + ",rpy:" + triple(rpy) + ",xyz:" + triple(xyz); }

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

std::string SetInstallationTask::getDescribe() {
    return "SetInstallationTask:ry:" + fixed(ry) + " rz:" + fixed(rz);
}

void SetInstallationTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double readRy = 0.0;
    double readRz = 0.0;
    readRequestObject(text, [&](const MoveRequest& req) {
        readRy = req.number("ry");
        readRz = req.number("rz");
    });
    applyRequestHeader(header);
    ry = readRy;
    rz = readRz;
}

bool SetInstallationTask::checkValid() { return std::fabs(ry) <= M_PI && std::fabs(rz) <= M_PI; }

void SetInstallationTask::run(void*) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    if (!cell || cell->setInstallation(ry, rz) != 0) return setToEnd(Error);
    auto gravity = std::make_shared<SetGTask>();
    gravity->ry = ry;
    gravity->rz = rz;
    RobotService::call(gravity, Task::Internal, -1, -1);
    setToEnd(Finished);
}

// ---- drawables ----

namespace {

const rapidjson::Value& drawableObject(const SetupRequest& req, const char* key) {
    const rapidjson::Value* v = req.find(key);
    if (v == nullptr || !v->IsObject()) SetupRequest::refuse(key, "is missing or not an object");
    return *v;
}

void copyThree(const std::array<double, 3>& from, double (&to)[3]) {
    for (std::size_t i = 0; i < 3; ++i) to[i] = from[i];
}

// A mesh file name that stays inside the work-cell folder: not empty, no
// parent-directory step.
bool meshFileInsideFolder(const std::string& file) {
    if (file.empty()) return false;
    std::size_t start = 0;
    while (start <= file.size()) {
        const std::size_t end = std::min(file.find('/', start), file.size());
        if (file.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

DrawableTaskFields::DrawableTaskFields() : drawable(std::make_shared<Drawable>()) {}
DrawableTaskFields::DrawableTaskFields(const DrawableTaskFields& other)
    : drawable(std::make_shared<Drawable>(*other.drawable)) {}
DrawableTaskFields& DrawableTaskFields::operator=(const DrawableTaskFields& other) {
    *drawable = *other.drawable;
    return *this;
}
DrawableTaskFields::~DrawableTaskFields() = default;

void DrawableTaskFields::read(const std::string& text) {
    Drawable d;
    readSetupRequest(text, [&](const SetupRequest& req) {
        d.name = req.text("name");
        const SetupRequest ref(drawableObject(req, "ref"));
        d.ref.name = ref.text("name");
        d.ref.type = ref.text("type");
        copyThree(ref.numbers<3>("rpy"), d.ref.rpy);
        copyThree(ref.numbers<3>("xyz"), d.ref.xyz);
        copyThree(req.numbers<3>("rpy"), d.rpy);
        copyThree(req.numbers<3>("xyz"), d.xyz);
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

std::string AddDrawableTask::getDescribe() { return "AddDrawableTask{" + drawable->name + "}"; }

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

std::string EditDrawableTask::getDescribe() { return "EditDrawableTask{" + drawable->name + "}"; }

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

std::string RenameDrawableTask::getDescribe() { return "RenameDrawableTask:value{" + name + ", " + newname + "}"; }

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
        const RCError error(0, 1, 98, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false);
        (void)error;
        return setToEnd(Error);
    }
    endBy(*this, cell->renameDrawable(name, newname));
}

std::string DeleteDrawableTask::getDescribe() {
    return "DeleteDrawableTask:{" + name + ", " + (removemesh ? "1" : "0") + "}";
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
        const std::shared_ptr<Drawable> found = cell->findDrawable(name);
        const std::shared_ptr<SystemSetting> settings = files->getSystemSetting();
        if (found && settings && meshFileInsideFolder(found->mesh.file)) {
            // Raises "Delete file error" with the file's name when it fails;
            // the drawable goes from the list all the same.
            (void)FileOperation::deleteFile(files->getParentPath() + "/project/" + settings->getProject() +
                                            "/workcell/" + found->mesh.file);
        }
    }
    endBy(*this, cell->deleteDrawable(name));
}

void registerCoordFrameTasks() {
    TaskBeanFactory::registerTask<AddCoordTcpTask>("addCoordTcp");
    TaskBeanFactory::registerTask<AddCoordUserTask>("addCoordUser");
    TaskBeanFactory::registerTask<ModifyCoordUserTask>("modifyCoordUser");
    TaskBeanFactory::registerTask<SetInstallationTask>("setInstallation");
    TaskBeanFactory::registerTask<AddDrawableTask>("addDrawable");
    TaskBeanFactory::registerTask<EditDrawableTask>("editDrawable");
    TaskBeanFactory::registerTask<RenameDrawableTask>("renameDrawable");
    TaskBeanFactory::registerTask<DeleteDrawableTask>("deleteDrawable");
}

}  // namespace rc::control
