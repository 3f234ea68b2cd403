#pragma once
// What the tool-board tasks use of the objects that sit above the task
// folder: the tool-board operations (recipe of the tool RS485 port, the
// robot files kept on the board) and the tool RS485 transport. The start-up
// installs one implementation before any task runs and removes it at the
// end; without one the tasks fail as a missing port would (recipe change
// and RS485 bytes refused, transfers not attempted).
//
// Ownership: the installer owns the object. Threading: set before the
// handlers start; the operations are called from the bus controller, the
// file handler and the data-communication handler, and lock what they
// share themselves.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rc::control {

class ToolBoardLinks {
public:
    virtual ~ToolBoardLinks() = default;

    // 0 when the recipe file of the current project (empty: raw bytes) now
    // runs on the tool port, else nonzero with `reason` saying why.
    virtual int changeToolRecipe(const std::string& name, std::string& reason) = 0;
    // The arm's parameter archive and identity file into the update area;
    // 0 or the transfer's code.
    virtual int uploadRobotFile() = 0;
    // An identity file and a configuration folder to the arm; 0 or the
    // transfer's code.
    virtual int downloadRobotFile(const std::string& snFile, const std::string& configFolder) = 0;
    // Queues n bytes for the tool port, cut into its frames; negative when
    // the port is in the cyclic exchange or its send queue is full.
    virtual int writeToolRs485(const std::uint8_t* bytes, int n) = 0;
    // Exactly n bytes from the front of the receive buffer into out, or
    // false with nothing taken (fewer arrived, or the port is in the cyclic
    // exchange).
    virtual bool readToolRs485(int n, std::vector<std::uint8_t>& out) = 0;

    static void install(ToolBoardLinks* links) { s_links.store(links, std::memory_order_release); }
    static ToolBoardLinks* get() { return s_links.load(std::memory_order_acquire); }

private:
    static inline std::atomic<ToolBoardLinks*> s_links{nullptr};
};

}  // namespace rc::control
