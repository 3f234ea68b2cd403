#pragma once
// "setSyncMove" (18/0): chooses this robot's role in a dual-robot sync
// (0 server, 1 client), switches the sync on or off, records the choice in
// the current project's settings, writes the two built-in stream recipe
// files of the link into the project when they are missing, and opens or
// closes the client's link socket or loads the server's recipe into the UDP
// port 9350 transport. Runs once in the file-handler thread; it does not
// wait for a frame.
//
// Ownership and threading: made from the registry prototype and filled from
// the request before it is submitted; run() on the file-handler thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetSyncMoveTask : public TaskCopy<SetSyncMoveTask, TaskHelp<wireOf(TaskFamily::kSyncMove), 0>> {
public:
    static constexpr int kServerMode = 0;
    static constexpr int kClientMode = 1;
    static constexpr std::uint16_t kLinkPort = 9350;
    // Recipe names, joined to the current project's folder.
    static constexpr const char* kClientRecipe = "/recipe/stream/syncmove_client";
    static constexpr const char* kServerRecipe = "/recipe/stream/syncmove_server";

    SetSyncMoveTask() = default;
    SetSyncMoveTask(const SetSyncMoveTask& other)
        : TaskCopy(other), mode(other.mode), active(other.active), ip(other.ip) {}

    std::string getDescribe() override;
    // Reads "mode" (integer), "active" (true only for JSON true) and "ip"
    // (string); throws std::logic_error and changes nothing when "mode" is
    // not an 8-bit integer or "ip" is not a string.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // Write the recipe file unless one exists (a user's edits are kept).
    // 0 written or kept, non-zero when the project folder is unknown or the
    // file could not be written.
    static int createClientRecipe();
    static int createServerRecipe();
    // path := the current project's folder joined with a recipe name
    // (kClientRecipe, kServerRecipe); false when the project folder is unknown.
    static bool recipePath(const char* relative, std::string& path);
    // The recipe texts, keys in the order the recipe reader expects.
    static std::string clientRecipeText();
    static std::string serverRecipeText();

    std::int8_t mode = 0;
    bool active = false;
    std::string ip;
};

}  // namespace rc::control
