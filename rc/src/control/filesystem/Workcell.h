#pragma once
// The robot cell of the current project (<project>/workcell/workcell.json):
// named frames, tools (TCPs with their payload), user frames, the 3D models
// shown in the cell view, and the selected tool and user frame.
//
// Lookups hand out shared pointers to the stored records: a change made
// through one is a change of the document, and a record that another thread
// removes stays valid for whoever still holds it. Names compare as exact
// byte strings; with duplicates every lookup and edit acts on the first.
// No operation here saves the file; the project save does.
//
// Poses are stored as given: positions in metres, roll/pitch/yaw in radians.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

// A named frame of the cell (not the maths library's frame type).
struct Frame {
    std::string name;
    std::string refframe;  // kept and written back, never interpreted here
    double rpy[v::common::kRotationAxes] = {0, 0, 0};
    double xyz[v::common::kTranslationAxes] = {0, 0, 0};
};

struct WorkcellTcp {
    std::string name;
    double rpy[v::common::kRotationAxes] = {0, 0, 0};  // tool frame in the flange frame
    double xyz[v::common::kTranslationAxes] = {0, 0, 0};
    double mass = 0;  // kg
    double centroid[3] = {0, 0, 0};
    double inertiatensor[6] = {0, 0, 0, 0, 0, 0};
};

struct WorkcellUser {
    std::string name;
    double rpy[v::common::kRotationAxes] = {0, 0, 0};
    double xyz[v::common::kTranslationAxes] = {0, 0, 0};
};

struct DrawableRef {
    std::string name;
    std::string type;
    double rpy[v::common::kRotationAxes] = {0, 0, 0};
    double xyz[v::common::kTranslationAxes] = {0, 0, 0};
};

struct DrawableMesh {
    std::string type;
    std::string file;  // model file inside the project's workcell folder
    std::string location;
    double size[3] = {0, 0, 0};
};

struct DrawableMaterial {
    std::string type;
    std::string color;
};

// A 3D model of the cell view; stored for the clients, not interpreted.
struct Drawable {
    std::string name;
    DrawableRef ref;
    double rpy[v::common::kRotationAxes] = {0, 0, 0};
    double xyz[v::common::kTranslationAxes] = {0, 0, 0};
    DrawableMesh mesh;
    DrawableMaterial material;
};

class Workcell : public SerializeInterface {
public:
    // Bumped by whoever changes tool data or a work object's pose, so that
    // clients polling the status notice the change.
    static std::atomic<std::uint32_t> s_id_change;

    // Writes "frame_list", "device_config", "tcp_list", "user_list",
    // "drawable_list" in this order.
    void toDom(rapidjson::Document& doc) override;
    // Replaces all lists and both selections. A document that lacks a
    // required key, or holds a value of the wrong kind or an array too short,
    // is refused as a whole ("File parse error" raised, RCRunException
    // thrown) and the workcell keeps what it held.
    void fromDom(rapidjson::Document& doc) override;

    // Lookups: the first entry of that name, or an empty pointer. An edit
    // never changes a record that was handed out: it stores a changed copy
    // in its place, so a holder keeps a consistent (older) record.
    std::shared_ptr<WorkcellTcp> findCoordTcp(const std::string& name);
    std::shared_ptr<Frame> findFrame(const std::string& name);
    // A user frame of that name; else, when a frame has that name, a detached
    // user frame carrying that frame's own rpy and xyz; else empty.
    std::shared_ptr<WorkcellUser> findCoordUser(const std::string& name);
    std::shared_ptr<WorkcellTcp> findDefaultTcp();
    std::shared_ptr<WorkcellUser> findDefaultUser();
    // (current TCP name, current user name)
    std::pair<std::string, std::string> getDeviceConfig();

    // Selections are not checked against the lists; always 0.
    int setCoordTcp(const std::string& name);
    int setCoordUser(const std::string& name);

    // Edits return 0, or the code of the error they raised; a refused edit
    // changes nothing. The arrays are read (3 values, inertia 6), not kept.
    // The calling thread's last refused edit, "<title>: <detail>" of its
    // record (the text a task answers with).
    static std::string lastRefusal();
    int addTcp(const std::string& name, double* rpy, double* xyz, double mass, double* centroid, double* inertia);
    // A null inertia keeps the stored inertia values.
    int modifyTcp(const std::string& name, double* rpy, double* xyz, double mass, double* centroid, double* inertia);
    int deleteCoordTcp(const std::string& name);

    int addCoordUser(const std::string& name, double* rpy, double* xyz);
    // For a name that only a frame carries, a user frame of that name is
    // added with the new pose: later lookups of the name see it, and the
    // frame itself (possibly "base", the mounting) stays untouched.
    int modifyCoordUser(const std::string& name, double* rpy, double* xyz);
    int deleteCoordUser(const std::string& name);

    int addFrame(const std::string& name, const std::string& refframe, double* rpy, double* xyz);
    int deleteFrame(const std::string& name);
    // Pitch and yaw of the frame "base" (radians); roll and position stay.
    int setInstallation(double ry, double rz);

    // Drawables.
    std::shared_ptr<Drawable> findDrawable(const std::string& name);
    int addDrawable(const Drawable& d);
    int modifyDrawable(const Drawable& d);
    int renameDrawable(const std::string& oldName, const std::string& newName);
    int deleteDrawable(const std::string& name);

private:
    std::shared_ptr<WorkcellUser> findCoordUserLocked(const std::string& name) const;

    // Guards the lists and both names; record fields changed through a
    // handed-out pointer are the holder's business.
    mutable std::mutex m_mu;
    std::vector<std::shared_ptr<WorkcellTcp>> m_tcp_list;
    std::vector<std::shared_ptr<Frame>> m_frame_list;
    std::vector<std::shared_ptr<WorkcellUser>> m_user_list;
    std::string m_current_tcp;
    std::string m_current_user;
    std::vector<std::shared_ptr<Drawable>> m_drawable_list;
};

}  // namespace rc::control
