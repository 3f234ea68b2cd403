#pragma once
// What the interface recipe tasks reach above the task layer: the
// socket-server transports (ports 2011 and 9350), the named TCP client and
// server sockets, the EtherNet/IP recipe check and byte order, and the
// system register table of the recipes. The RS485 and
// CAN transports are switched through the project settings' own hand-over.
// The start-up registers one object before the dispatcher runs and clears
// it at the stop; the pointer is not owned here.
//
// Nothing registered (no transports built): "changeRecipe" types 3 to 6
// with a name end Error, "setEndian" changes the document only and
// "getRecipeSystemTable" ends Error.
//
// Threading: called from the file handler's thread, one change at a time;
// each transport serialises its own recipe change.
#include <atomic>
#include <optional>
#include <string>

namespace rc::control {

class RecipeChangeTargets {
public:
    virtual ~RecipeChangeTargets() = default;
    // Type 3 (port 2011) or 5 (port 9350): the transport's changeRecipe(path)
    // result, 0 accepted (an empty path drops the recipe), kNotCyclic for a
    // readable recipe that is not cyclic (those ports only exchange cyclic
    // frames), -1 refused otherwise or no such transport.
    static constexpr int kNotCyclic = -2;
    virtual int socketServerRecipe(int type, const std::string& path) = 0;
    // The named client socket's, else server socket's transport result;
    // nothing when no socket has that name.
    virtual std::optional<int> namedSocketRecipe(const std::string& socket, const std::string& path) = 0;
    // Whether the file is an EtherNet/IP recipe the adapter accepts
    // (real-time, input and output sizes of at most 1024 bytes, head and
    // tail lists of at most 10 bytes). An unreadable file is not.
    virtual bool eipRecipeAcceptable(const std::string& path) = 0;
    // The byte order of the running EtherNet/IP adapter's recipe values (0
    // little-endian, 1 big-endian); nothing when no adapter runs.
    virtual void ethernetEndian(int code) { (void)code; }
    // The system register groups a recipe may reference, as the compact JSON
    // array the recipes give the user interface; empty when no recipes are
    // built here.
    virtual std::string systemRegisterTable() { return std::string(); }
};

class RecipeChangeLinks {
public:
    RecipeChangeLinks() = delete;

    static void setTargets(RecipeChangeTargets* t) { s_targets.store(t, std::memory_order_release); }
    static RecipeChangeTargets* targets() { return s_targets.load(std::memory_order_acquire); }

private:
    static inline std::atomic<RecipeChangeTargets*> s_targets{nullptr};
};

}  // namespace rc::control
