/*
 * Forwards each operation to the recipe that is current at that moment, and swaps in another one
 * while operations may be running. An operation counts itself in with a Using and only then loads
 * the current pointer; a change stores the new pointer and only then reads the count. Because of
 * these opposite orders, a count of zero proves that no later operation can fetch a recipe
 * displaced earlier. FlowTransport supplies the concrete recipes and cuts their frame length to
 * the limit.
 */
#include "control/channels/remote/recipe/Transport.h"

#include <chrono>
#include <thread>
#include <utility>

namespace rc::control {

Transport::Transport() = default;

Transport::~Transport() {
    // Operations must have ended by now, since m_inside is not consulted here. Recipes still
    // deferred are freed with the vector.
    delete m_current.exchange(nullptr);
    delete m_previous.exchange(nullptr);
}

void Transport::push(const Recipe::OneBuffer& buf) {
    // Has to come before the load: if the recipe were fetched first, a change could delete it
    // before this operation was counted.
    const Using inside(*this);
    if (Recipe* r = current()) r->push(buf);
}

bool Transport::get(Recipe::OneBuffer* buf) {
    const Using inside(*this);
    Recipe* r = current();
    return r ? r->get(buf) : false;
}

void Transport::update(bool cyclic) {
    const Using inside(*this);
    if (Recipe* r = current()) r->update(cyclic);
}

bool Transport::isReal() const {
    const Using inside(*this);
    const Recipe* r = current();
    return r ? r->isReal() : false;
}

std::string Transport::getRecipeFile() {
    std::lock_guard<std::mutex> lock(m_file_mutex);
    return m_recipe_file;
}

void Transport::setRecipeFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_file_mutex);
    m_recipe_file = path;
}

// With A previous, B current and C fresh, previous becomes B, current becomes C and A is returned.
// The first two calls return null, as nothing has reached the previous place yet. Between the two
// stores both places hold B, so an operation never finds the current place empty during a change.
std::unique_ptr<Recipe> Transport::rotate(std::unique_ptr<Recipe> fresh) {
    Recipe* aside = m_previous.load(std::memory_order_seq_cst);
    m_previous.store(m_current.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
    m_current.store(fresh.release(), std::memory_order_seq_cst);
    return std::unique_ptr<Recipe>(aside);
}

void Transport::release(std::unique_ptr<Recipe> displaced) {
    if (displaced) m_deferred.push_back(std::move(displaced));
    if (m_deferred.empty()) return;
    // The recipes kept aside left the current place at least one change ago.
    // An operation counted in after a moment with none inside fetched a later
    // recipe, so one such moment frees them all.
    for (int waited = 0; m_inside.load(std::memory_order_seq_cst) != 0; ++waited) {
        // Gives up after 1000 sleeps of 1 ms. The list is left as it is, and the next change tries
        // again with its own displaced recipe added.
        if (waited >= kReleaseWaitMs) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_deferred.clear();
}

void Transport::installRecipe(std::unique_ptr<Recipe> fresh) { release(rotate(std::move(fresh))); }

int Transport::changeRecipeWith(const char* path, std::unique_ptr<Recipe> fresh, bool cyclicOnly) {
    if (!fresh) return -1;
    const bool empty = path == nullptr || path[0] == '\0';
    // The document is read before the recipe is reached by anyone: a change
    // that fails leaves the channel running the recipe it had, instead of an
    // empty one that would stop its exchange until the next good change.
    if (!empty) {
        try {
            fresh->readFromFile(path);
        } catch (...) {
            return -1;
        }
        if (!fresh->checkValid()) return -1;
        // Tested after validity, so an invalid document gives -1 even with cyclicOnly. An empty
        // path skips the test and installs the empty recipe.
        if (cyclicOnly && !fresh->isReal()) return kNotCyclic;
    }
    // Out of reach since the change before.
    release(rotate(std::move(fresh)));
    setRecipeFile(empty ? std::string() : std::string(path));
    return 0;
}

FlowTransport::FlowTransport() = default;

FlowTransport::~FlowTransport() = default;

int FlowTransport::limited(int frameLength) const {
    // With a limit of 128, 256 becomes 128 and 100 stays 100; with a limit of 0, 256 stays 256.
    const int limit = frameLimit();
    return limit > 0 && frameLength > limit ? limit : frameLength;
}

void FlowTransport::init(int frameLength) { installRecipe(std::make_unique<FlowRecipe>(limited(frameLength))); }

// The recipe built here must be a FlowRecipe, because recipe() casts the current pointer to that
// type without a check.
int FlowTransport::changeRecipe(const char* path) {
    return changeRecipeWith(path, std::make_unique<FlowRecipe>(limited(kLoadedFrameLen)),
                            m_cyclic_only.load(std::memory_order_relaxed));
}

Recipe::ItemList FlowTransport::read() {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    return r ? r->nrtDataRead() : Recipe::ItemList();
}

int FlowTransport::write(Recipe::ItemList& items) {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    return r ? r->nrtDataWrite(items) : -1;
}

std::optional<std::vector<std::uint8_t>> FlowTransport::readRawData(const int& n, int& got,
                                                                    const bool& partial) {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    // Without a recipe, got keeps the value the caller gave it.
    if (!r) return std::nullopt;
    return r->readRawData(n, got, partial);
}

std::optional<std::vector<std::uint8_t>> FlowTransport::readRawData(const std::uint8_t* head,
                                                                    const int& headLen,
                                                                    const int& n, int& got) {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    if (!r) return std::nullopt;
    return r->readRawData(head, headLen, n, got);
}

std::optional<std::vector<std::uint8_t>> FlowTransport::readRawData(const std::uint8_t* head,
                                                                    const int& headLen,
                                                                    const std::uint8_t* tail,
                                                                    const int& tailLen, int& got) {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    if (!r) return std::nullopt;
    return r->readRawData(head, headLen, tail, tailLen, got);
}

int FlowTransport::writeRawData(const std::uint8_t* bytes, int n) {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    return r ? r->writeRawData(bytes, n) : -1;
}

Recipe::ItemList FlowTransport::getInTable() {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    return r ? r->getInTable() : Recipe::ItemList();
}

Recipe::ItemList FlowTransport::getOutTable() {
    const Using inside(*this);
    FlowRecipe* r = recipe();
    return r ? r->getOutTable() : Recipe::ItemList();
}

void FlowTransport::setFrameLen(const int& n) {
    const Using inside(*this);
    // Reaches the current recipe only; the next changeRecipe starts again from kLoadedFrameLen.
    if (FlowRecipe* r = recipe()) r->setFrameLen(limited(n));
}

}  // namespace rc::control
