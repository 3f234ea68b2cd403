#pragma once
// Reading the "req" object of a move request (the JSON form the web client
// sends) into a move data record. Every reader bounds what it copies: a list
// longer than its field, a name longer than its fixed field and a value of
// the wrong JSON type refuse the request (std::logic_error, reported to the
// client as a parse error) instead of being cut or guessed.
//
// Threading: used on the thread that received the request; reads the work
// cell through its own lookups.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "control/task/motion/MoveData.h"

namespace rc::control {

struct SchemeArgs;
struct WorkcellTcp;
struct WorkcellUser;

class MoveRequest {
public:
    // `req` is the request's "req" member, or null when there is none (every
    // key then reads as missing).
    explicit MoveRequest(const rapidjson::Value* req) : req_(req) {}

    bool has(const char* key) const;
    // A missing key reads as 0; a present one must be a number.
    double number(const char* key) const;
    // A missing key reads as 0; a present one must be an integer that fits.
    std::int32_t integer(const char* key) const;
    // True only for the JSON value true.
    bool flag(const char* key) const;
    // A present key must be a list of at most `capacity` numbers, written to
    // out[0..]; a missing key leaves `out` as it is. Returns the count read.
    std::size_t numbers(const char* key, double* out, std::size_t capacity) const;
    // The key must be present and a string.
    std::string text(const char* key) const;

    // The "tcp" and "user" objects, read and checked, each as the work-cell
    // entry of its name (null: the request gives none): the cell's own, or
    // one of the request's "val", "mass" and "centroid" for a name the cell
    // lacks.
    struct Frames {
        std::shared_ptr<WorkcellTcp> tool;
        std::shared_ptr<WorkcellUser> wobj;
    };
    Frames frames() const;
    // The same objects into the record's tool and work object.
    void parseTcpAndWobj(MoveData& data) const;
    // "q_near" given: its values (at most seven) and use_q_near; missing: both
    // stay as they are.
    void readQNear(MoveData& data) const;
    // The external-axis schemes as the request gives them: the names of
    // "eaxis_scheme_name", one row of "eaxis_pos" and one speed per name
    // ("eaxis_vel" when `withSpeeds`, else 0), entries past the names
    // unread. A value of the wrong JSON type refuses the request; a list
    // that is too long or too short is read as far as the check needs to
    // refuse it (at most one entry past its bound).
    SchemeArgs schemeLists(bool withSpeeds) const;
    // Those lists into `data` through the shared check under the
    // websocket's rules (fillSchemes, SchemeRules::forWebsocket); its
    // refusal refuses the request.
    void readSchemes(MoveData& data, bool withSpeeds) const;

    const rapidjson::Value* value() const { return req_; }

    // The robot's default Cartesian acceleration (m/s^2) from the loaded
    // motion parameters; 0 before the documents are loaded, which the
    // submission check then refuses.
    static double defaultCartesianAcc();
    // Speed of the tool-frame moves: the request gives a percent of this.
    static constexpr double kTcpMoveFullSpeed = 0.25;  // m/s

private:
    const rapidjson::Value* member(const char* key) const;

    const rapidjson::Value* req_;
};

// Parses a request and hands its "req" object to `read`; throws
// std::logic_error for a text that is not a JSON object or whose "req" is not
// an object.
void readRequestObject(const std::string& text, const std::function<void(const MoveRequest&)>& read);

// How a planned move reads its request. Whatever the form, the fields are
// read in one order: target "pos", the schemes, "speed", the acceleration,
// "q_near" with "tcp" and "user", and last "user_defined_acc".
struct MoveReadForm {
    enum class Target { kJoint, kPose };  // "pos" into target_pos or target_pose
    enum class Speed {
        kAsGiven,
        kPercentOfTcpMove,  // a percent of MoveRequest::kTcpMoveFullSpeed
    };
    enum class Acc {
        kKeep,              // the record's acceleration stays as it is
        kFullPercent,       // the full joint acceleration, 100 %
        kPerSpeed,          // ten times the speed
        kCartesianDefault,  // MoveRequest::defaultCartesianAcc()
    };
    Target target;
    bool schemes;  // external-axis targets, without speeds
    Speed speed;
    Acc acc;
    bool frames;  // q_near, tool and work object
};

// Reads the fields `form` names, in the order above, into the move
// operation's values and writes them into `data` through its check
// (fillPlannedMove under MoveRules::forWebsocket); the fields the request
// leaves out keep the record's values, but a target must give every joint
// the arm has, or all six values of a pose.
void readPlannedMove(const MoveRequest& req, MoveData& data, const MoveReadForm& form);

// The reader of one form, for the places that take a plain function.
template <const MoveReadForm& Form>
void readMoveAs(const MoveRequest& req, MoveData& data) {
    readPlannedMove(req, data, Form);
}

// The form the move readers of sub type S name; every instance behaves the same.
template <int M, int S>
struct ParseObj {
    static void parseTcpAndWobj(const rapidjson::Value& req, MoveData& data) {
        MoveRequest(&req).parseTcpAndWobj(data);
    }
};

}  // namespace rc::control
