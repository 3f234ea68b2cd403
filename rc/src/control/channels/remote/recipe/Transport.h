#pragma once
// A transport is the stable handle of one data channel's current recipe: the
// I/O side pushes received frames into it and takes frames to send from it,
// the interface cycle drives its exchange, and scripts, tasks and RPC methods
// read and write items or raw bytes through it. The recipe behind it can be
// replaced at run time without its users noticing.
//
// Ownership and threading: the transport owns its recipes. A replaced recipe
// moves to the previous place; the one displaced from there is deleted by the
// change only when no operation is inside the transport (every operation
// counts itself in and out around its use of the recipe it fetched). The
// change waits for that in 1 ms sleeps, at most 1 s; past that the recipe is
// kept aside and deleted by a later change or the transport's end, so a
// thread that fetched a recipe and was held up always finishes on a live
// one. Every operation reaches the current recipe through one atomic load and
// two atomic counts and takes no lock of the transport (the 4 ms path
// allocates nothing and never blocks here); only the recipe file text is
// guarded, by the file lock. A given transport is changed (init,
// changeRecipe) from one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/channels/remote/recipe/FlowRecipe.h"
#include "control/channels/remote/recipe/Recipe.h"

namespace rc::control {

class Transport {
public:
    // changeRecipe's refusal of an on-demand document where only cyclic
    // recipes are exchanged.
    static constexpr int kNotCyclic = -2;

    Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport();

    // Gives the transport a fresh, empty recipe. Called once, right after
    // construction.
    virtual void init(int frameLength) = 0;
    // Loads the document at path into a new recipe and makes it current:
    // 0, or -1 when it cannot be read or is not valid (the recipe that was
    // current stays current then, and so does the recipe file). An empty
    // path (or null) installs an empty recipe and returns 0.
    virtual int changeRecipe(const char* path) = 0;

    // Counts one operation in for its lifetime: while one is inside, no
    // recipe it may have fetched is deleted. Used by every operation below
    // and by callers that read a recipe they fetched through recipe().
    class Using {
    public:
        explicit Using(const Transport& t) : m_t(t) { m_t.m_inside.fetch_add(1, std::memory_order_seq_cst); }
        ~Using() { m_t.m_inside.fetch_sub(1, std::memory_order_seq_cst); }
        Using(const Using&) = delete;
        Using& operator=(const Using&) = delete;

    private:
        const Transport& m_t;
    };

    // The current recipe's operations; without one: nothing / false.
    void push(const Recipe::OneBuffer& buf);
    bool get(Recipe::OneBuffer* buf);
    void update(bool cyclic);
    bool isReal() const;
    // The path last given to changeRecipe (copied under the file lock).
    std::string getRecipeFile();

protected:
    Recipe* current() const { return m_current.load(std::memory_order_seq_cst); }
    Recipe* previous() const { return m_previous.load(std::memory_order_seq_cst); }
    // Displaced recipes still waiting for their deletion.
    std::size_t deferredCount() const { return m_deferred.size(); }
    // init's installation: the fresh recipe becomes current; a recipe that
    // was current moves to the previous place and the one there is deleted
    // (as a change deletes it).
    void installRecipe(std::unique_ptr<Recipe> fresh);
    // The common change: the document at path is read into fresh and
    // checked; only then does fresh become current (an empty path: at once,
    // as the empty recipe). A failed change returns -1 and changes nothing:
    // the current recipe and the recipe file stay. On success the recipe
    // displaced from the previous place is deleted before returning, once no
    // operation is inside (see the file comment). With cyclicOnly a document
    // that is not cyclic ("real" true) is refused the same way, with
    // kNotCyclic.
    int changeRecipeWith(const char* path, std::unique_ptr<Recipe> fresh, bool cyclicOnly = false);
    void setRecipeFile(const std::string& path);

private:
    // Moves current to previous and fresh to current; returns the recipe
    // displaced from the previous place.
    std::unique_ptr<Recipe> rotate(std::unique_ptr<Recipe> fresh);
    // Deletes `displaced` and those kept aside before, once no operation is
    // inside; keeps them aside when that does not happen within the wait.
    void release(std::unique_ptr<Recipe> displaced);

    static constexpr int kReleaseWaitMs = 1000;

    mutable std::atomic<int> m_inside{0};
    // Touched only by the changing thread and the destructor.
    std::vector<std::unique_ptr<Recipe>> m_deferred;
    std::atomic<Recipe*> m_current{nullptr};
    std::atomic<Recipe*> m_previous{nullptr};
    std::string m_recipe_file;
    std::mutex m_file_mutex;  // guards m_recipe_file only
};

// The transport of a byte-stream channel; always holds FlowRecipe objects.
// Operations on a transport without a recipe (only between construction and
// init): reads give nothing or an empty list, writes return -1.
class FlowTransport : public Transport {
public:
    // Frame length of the recipes that changeRecipe loads.
    static constexpr int kLoadedFrameLen = 256;

    FlowTransport();
    ~FlowTransport() override;

    void init(int frameLength) override;
    int changeRecipe(const char* path) override;
    // The longest frame the port's board slot carries (0: no limit): every
    // recipe's frames are cut to it from the next init or recipe change on,
    // and setFrameLen never goes past it, so a board never receives a frame
    // longer than its slot and no byte of a raw write is lost there.
    void limitFrames(int n) { m_frame_limit.store(n > 0 ? n : 0, std::memory_order_relaxed); }
    int frameLimit() const { return m_frame_limit.load(std::memory_order_relaxed); }
    // A port whose frames only the interface cycle's cyclic exchange moves
    // (the UDP ports 2011 and 9350: no script, call or task reads or writes
    // them on demand) refuses an on-demand recipe, whose frames would pile
    // up unread and whose peer would never be answered.
    void cyclicOnly(bool only) { m_cyclic_only.store(only, std::memory_order_relaxed); }

    Recipe::ItemList read();
    int write(Recipe::ItemList& items);
    std::optional<std::vector<std::uint8_t>> readRawData(const int& n, int& got,
                                                         const bool& partial);
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head,
                                                         const int& headLen, const int& n,
                                                         int& got);
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head,
                                                         const int& headLen,
                                                         const std::uint8_t* tail,
                                                         const int& tailLen, int& got);
    int writeRawData(const std::uint8_t* bytes, int n);
    Recipe::ItemList getInTable();
    Recipe::ItemList getOutTable();
    void setFrameLen(const int& n);

    // The current recipe, or null; it stays alive until the second change
    // after the call, and longer while a Using of this transport made before
    // the call lives.
    FlowRecipe* recipe() const { return static_cast<FlowRecipe*>(current()); }

private:
    int limited(int frameLength) const;
    std::atomic<int> m_frame_limit{0};
    std::atomic<bool> m_cyclic_only{false};
};

}  // namespace rc::control
