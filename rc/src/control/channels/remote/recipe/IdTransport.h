#pragma once
// The transport of the CAN port: the one fixed handle through which the bus
// cycle, the interface cycle, scripts, tasks and RPC methods reach the
// current CAN recipe.
//
// Unlike a byte-stream transport, a recipe change installs the new recipe
// only once its document has been read: a document that cannot be loaded
// leaves the recipe in use (and the previous one) as they were.
//
// Ownership and threading: created once by the transport manager and kept
// for the process's life; it owns its recipes (see Transport). Every
// operation reaches the current recipe through one atomic load and takes no
// lock of the transport; the recipe's own operations say which lock they
// take. init and changeRecipe are called from one thread at a time.
#include <cstdint>
#include <optional>

#include "control/channels/remote/recipe/IdRecipe.h"
#include "control/channels/remote/recipe/Transport.h"

namespace rc::control {

class IdTransport : public Transport {
public:
    IdTransport();
    ~IdTransport() override;

    // Installs an empty recipe (no frames, on-demand mode). The frame length
    // is not used: CAN frames are sized by their recipe.
    void init(int frameLength) override;
    // Loads the document at path into a new recipe and installs it: 0; -1
    // when the document cannot be read or is refused (nothing changes then).
    // An empty or null path installs an empty recipe and keeps the recipe
    // file name as it was.
    int changeRecipe(const char* path) override;

    // The current recipe's operations. Without a recipe (only before init):
    // read gives an empty list and leaves id, the raw reads give nothing,
    // the writes return -1 and the tables are empty.
    Recipe::ItemList read(int& id);
    int write(const Recipe::ItemList& items, const int& id);
    std::optional<RawCanFrame> readRawDataById(const int& id);
    std::optional<RawCanFrame> readRawData();
    int writeRawData(const Recipe::OneBuffer& frame);
    IdRecipe::FrameTable getInTable();
    IdRecipe::FrameTable getOutTable();

    // The current recipe, or null; it stays alive until the second change
    // after the call, and longer while a Using of this transport made before
    // the call lives.
    IdRecipe* recipe() const { return static_cast<IdRecipe*>(current()); }
};

}  // namespace rc::control
