#pragma once
// The work-cell frame tasks that add, overwrite and delete the tool frames
// (TCPs) and user frames of the current project's work cell and pick its
// default ones: "addCoordTcp" (5/43), "modifyCoordTcp" (5/44),
// "deleteCoordTcp" (5/45), "addCoordUser" (5/46), "modifyCoordUser" (5/47),
// "deleteCoordUser" (5/48), "setDefaultCoordTcp" (5/49),
// "setDefaultCoordUser" (5/50). Run by the file handler;
// each calls the work cell's own operation, which raises its error record
// (a name in use, a missing name), and ends 4 when it succeeded, else 6 (also
// without a work cell). The document changes in memory; it reaches its file
// when the project is saved. Nothing here activates the frame.
//
// Units of the work cell: metres and radians (rpy, R = Rz * Ry * Rx).
//
// Ownership: always owned through std::shared_ptr (registry, copy(),
// make_shared). Threading: fields are written by the creating thread before
// submission; run() executes on the file handler's thread.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/DescribeText.h"
#include "control/task/Task.h"
#include "control/task/UnusableValue.h"

namespace rc::control {

struct Drawable;

// The tool-frame record of both tool-frame tasks.
struct CoordTcpFields {
    std::string name;
    std::array<double, v::common::kRotationAxes> rpy{};
    std::array<double, v::common::kTranslationAxes> xyz{};
    double mass = 0.0;  // kg
    std::array<double, 3> centroid{};
    std::array<double, 6> inertiatensor{};  // Ixx, Ixy, Ixz, Iyy, Iyz, Izz, kg m2

    // "req": {"name", "rpy", "xyz", "mass", "centroid", "inertiatensor"
    // (six zeros when absent)}; lists need at least 3 (inertia 6) numbers,
    // the rest is ignored. Throws std::logic_error with nothing changed.
    void read(const std::string& text);
    // name, then ",rpy:", ",xyz:", ",mass:", ",centroid:", ",inertiatensor:".
    std::string describe() const;
    // The frame, payload and inertia within the model's bounds
    // (model/PhysicalBounds.h); else the first value they refuse, which the
    // tasks' checkValid names in its record (UnusableValue.h).
    bool withinBounds() const;
    UnusableValue unusable() const;
};

class AddCoordTcpTask
    : public TaskCopy<AddCoordTcpTask, TaskHelp<wireOf(TaskFamily::kManagement), 43>>,
      public CoordTcpFields {
public:
    std::string getDescribe() override { return "AddCoordTcpTask:value{name:" + describe() + "}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override { return usableOrRaised(unusable()); }
    void run(void* context) override;
};

// "modifyCoordTcp" (5/44): replaces every value of the tool frame of that
// name; a missing name ends 6 with the work cell's record.
class ModifyCoordTcpTask
    : public TaskCopy<ModifyCoordTcpTask, TaskHelp<wireOf(TaskFamily::kManagement), 44>>,
      public CoordTcpFields {
public:
    std::string getDescribe() override { return "ModifyCoordTcpTask:value{name:" + describe() + "}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override { return usableOrRaised(unusable()); }
    void run(void* context) override;
};

// The one-name tasks: "deleteCoordTcp" (5/45) and "deleteCoordUser" (5/48)
// remove the first frame of that name (6 when there is none);
// "setDefaultCoordTcp" (5/49) and "setDefaultCoordUser" (5/50) store the
// name of the cell's default tool or user frame as it comes, unchecked, and
// always end 4. "req": {"name"}.
template <int Sub>
class CoordNameTask : public TaskCopy<CoordNameTask<Sub>, TaskHelp<wireOf(TaskFamily::kManagement), Sub>> {
public:
    std::string getDescribe() override {
        return std::string(className()) + ":value{name:" + describetext::shown(name) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;

private:
    static const char* className();
};

using DeleteCoordTcpTask = CoordNameTask<45>;
using DeleteCoordUserTask = CoordNameTask<48>;
using SetDefaultCoordTcpTask = CoordNameTask<49>;
using SetDefaultCoordUserTask = CoordNameTask<50>;

// The user-frame record of both user-frame tasks.
struct CoordUserFields {
    std::string name;
    std::array<double, v::common::kRotationAxes> rpy{};
    std::array<double, v::common::kTranslationAxes> xyz{};

    // "req": {"name", "rpy", "xyz"}; throws std::logic_error.
    void read(const std::string& text);
    // name, ",rpy:" and the three angles, ",xyz:" and the three lengths.
    std::string describe() const;
    // The frame within the model's bounds, as the tool's.
    bool withinBounds() const;
    UnusableValue unusable() const;
};

class AddCoordUserTask
    : public TaskCopy<AddCoordUserTask, TaskHelp<wireOf(TaskFamily::kManagement), 46>>,
      public CoordUserFields {
public:
    std::string getDescribe() override { return "AddCoordUserTask:value{name:" + describe() + "}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override { return usableOrRaised(unusable()); }
    void run(void* context) override;
};

class ModifyCoordUserTask
    : public TaskCopy<ModifyCoordUserTask, TaskHelp<wireOf(TaskFamily::kManagement), 47>>,
      public CoordUserFields {
public:
    std::string getDescribe() override { return "ModifyCoordUserTask:value{name:" + describe() + "}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override { return usableOrRaised(unusable()); }
    void run(void* context) override;
};

// "setInstallation" (5/51): the mounting of the arm, pitch ry and yaw rz
// (radians, each within +-pi). Run by the file handler: the two angles become
// the rotations about y and z of the work cell's "base" frame (in memory
// until the project is saved), then a "setG" task with the same angles is
// submitted, without waiting, so that the live robot model follows. No work
// cell, or one without a "base" frame: ends 6 and nothing is submitted.
class SetInstallationTask : public TaskCopy<SetInstallationTask, TaskHelp<wireOf(TaskFamily::kManagement), 51>> {
public:
    std::string getDescribe() override;
    // "req": {"ry", "rz"}; a missing number reads as 0.
    void fromString(const std::string& text) override;
    // Both angles within +-pi (pi itself passes; NaN does not).
    bool checkValid() override;
    void run(void* context) override;

    double ry = 0.0;  // rad
    double rz = 0.0;  // rad
};

// "setInitPoint" (5/32): the project's home position in joint values
// (radians, up to ProjectSetting::kMaxInitPointValues of them), written
// into the project settings under their own lock; reaches
// project_setting.json with the next project save. "req": {"initPoint":
// list of numbers}. Ends 4; a longer list is refused before dispatch (8)
// with the reason, and none of its values is kept (nor described).
class SetInitPointTask : public TaskCopy<SetInitPointTask, TaskHelp<wireOf(TaskFamily::kManagement), 32>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    std::vector<double> initPoint;

private:
    std::string problem_;
};

// "getWorkcell" (5/42) and "getDevice" (5/52): the work cell document and
// the robot's device document as compact JSON, replied under "workcell" and
// "device". The document stays out of the describe text, which ends up in
// log lines. Always end 4 (an absent document replies {}).
class GetWorkcellTask : public TaskCopy<GetWorkcellTask, TaskHelp<wireOf(TaskFamily::kManagement), 42>> {
public:
    std::string getDescribe() override { return "GetWorkcellTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::string workcell;  // reply text
};

class GetDeviceTask : public TaskCopy<GetDeviceTask, TaskHelp<wireOf(TaskFamily::kManagement), 52>> {
public:
    std::string getDescribe() override { return "GetDeviceTask:value{name:}"; }
    void run(void* context) override;
    std::string toString() override;

    std::string device;  // reply text
};


// The work cell's drawables (3D models shown around the robot), main type
// 19, run by the file handler: "addDrawable" (19/0), "editDrawable" (19/1),
// "renameDrawable" (19/2), "deleteDrawable" (19/3). The work cell's own
// operation raises the record of a missing or doubled name; the task ends
// 4 when it succeeded, else 6. Nothing is saved until the project is.
//
// Requests: "addDrawable" and "editDrawable" need every key of a drawable
// ("name", "ref" {"name", "type", "rpy", "xyz"}, "rpy", "xyz", "mesh"
// {"type", "file", "location", "size"}, "material" {"type", "color"});
// lists of at least three numbers, the rest ignored. Anything missing or of
// the wrong kind refuses the request (std::logic_error).
class DrawableTaskFields {
public:
    DrawableTaskFields();
    DrawableTaskFields(const DrawableTaskFields& other);
    DrawableTaskFields& operator=(const DrawableTaskFields& other);
    ~DrawableTaskFields();
    // Reads "req"; throws with nothing changed.
    void read(const std::string& text);

    std::shared_ptr<Drawable> drawable;  // never null; owned by this task
};

class AddDrawableTask
    : public TaskCopy<AddDrawableTask, TaskHelp<wireOf(TaskFamily::kDrawable), 0>>,
      public DrawableTaskFields {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class EditDrawableTask
    : public TaskCopy<EditDrawableTask, TaskHelp<wireOf(TaskFamily::kDrawable), 1>>,
      public DrawableTaskFields {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

// "req": "name" and "newname", both texts. A new name that another
// drawable already has is refused ("Modify model error", 0x00010062, "Model
// with the same name already exists"): two drawables of one name could no
// longer be told apart by the tasks that find them by name.
class RenameDrawableTask : public TaskCopy<RenameDrawableTask, TaskHelp<wireOf(TaskFamily::kDrawable), 2>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string newname;
};

// "req": "name" (text), "removemesh" (true only for the literal true). With
// removemesh the drawable's mesh file is deleted from the project's
// work-cell folder first; a file name that is empty or steps out of that
// folder removes no file.
class DeleteDrawableTask : public TaskCopy<DeleteDrawableTask, TaskHelp<wireOf(TaskFamily::kDrawable), 3>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    bool removemesh = false;
};

}  // namespace rc::control
