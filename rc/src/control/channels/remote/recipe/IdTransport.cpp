#include "control/channels/remote/recipe/IdTransport.h"

#include <memory>
#include <utility>

namespace rc::control {

IdTransport::IdTransport() = default;
IdTransport::~IdTransport() = default;

void IdTransport::init(int /*frameLength*/) { installRecipe(std::make_unique<IdRecipe>()); }

int IdTransport::changeRecipe(const char* path) {
    auto fresh = std::make_unique<IdRecipe>();
    if (path && *path) {
        try {
            fresh->readFromFile(path);  // reports an unreadable file itself
        } catch (...) {
            return -1;  // the recipes in use stay
        }
        setRecipeFile(path);
        if (!fresh->checkValid()) return -1;
    }
    installRecipe(std::move(fresh));
    return 0;
}

Recipe::ItemList IdTransport::read(int& id) {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->nrtDataRead(id) : Recipe::ItemList{};
}

int IdTransport::write(const Recipe::ItemList& items, const int& id) {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->nrtDataWrite(items, id) : -1;
}

std::optional<RawCanFrame> IdTransport::readRawDataById(const int& id) {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->readRawDataById(id) : std::nullopt;
}

std::optional<RawCanFrame> IdTransport::readRawData() {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->readRawData() : std::nullopt;
}

int IdTransport::writeRawData(const Recipe::OneBuffer& frame) {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->writeRawData(frame) : -1;
}

IdRecipe::FrameTable IdTransport::getInTable() {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->getInTable() : IdRecipe::FrameTable{};
}

IdRecipe::FrameTable IdTransport::getOutTable() {
    const Using inside(*this);
    IdRecipe* r = recipe();
    return r ? r->getOutTable() : IdRecipe::FrameTable{};
}

}  // namespace rc::control
