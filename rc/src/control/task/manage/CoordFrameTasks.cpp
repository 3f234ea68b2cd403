#include "control/task/manage/CoordFrameTasks.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/task/RobotService.h"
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

void registerCoordFrameTasks() {
    TaskBeanFactory::registerTask<AddCoordTcpTask>("addCoordTcp");
    TaskBeanFactory::registerTask<AddCoordUserTask>("addCoordUser");
    TaskBeanFactory::registerTask<ModifyCoordUserTask>("modifyCoordUser");
    TaskBeanFactory::registerTask<SetInstallationTask>("setInstallation");
}

}  // namespace rc::control
