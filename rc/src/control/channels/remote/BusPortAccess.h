#pragma once
// The RPC port operations' access to the field ports' transports: one
// forwarding object per port, registered in BusPortLinks by the start-up.
// They convert between the transports' recipe entries and the links' entry
// records and add nothing of their own: every check and result is the
// transport's.
//
// Ownership: each holds a shared reference to its transport, so a call in
// progress keeps the transport alive. Threading: called from the RPC worker
// threads; the transports serialise their own operations.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/task/io/BusPortLinks.h"

namespace rc::control {

namespace busport {

inline BusPortItems toLinkItems(const Recipe::ItemList& list) {
    BusPortItems out;
    out.reserve(list.size());
    for (const Recipe::Item& item : list) {
        BusPortItem e;
        e.name = item.first.c_str();
        e.type = item.second.type;
        e.pos = item.second.pos;
        std::memcpy(e.value, item.second.value, sizeof e.value);
        out.push_back(std::move(e));
    }
    return out;
}

inline Recipe::ItemList toRecipeItems(const BusPortItems& list) {
    Recipe::ItemList out;
    out.reserve(list.size());
    for (const BusPortItem& e : list) {
        Recipe::OneData data;
        data.type = e.type;
        data.pos = e.pos;
        std::memcpy(data.value, e.value, sizeof data.value);
        out.emplace_back(Recipe::Name(e.name), data);
    }
    return out;
}

}  // namespace busport

class FlowPortAccess : public BusStreamPort {
public:
    explicit FlowPortAccess(std::shared_ptr<FlowTransport> transport) : transport_(std::move(transport)) {}

    bool isReal() override { return transport_->isReal(); }
    int writeRawData(const std::uint8_t* bytes, int n) override { return transport_->writeRawData(bytes, n); }
    std::optional<std::vector<std::uint8_t>> readRawData(int n) override {
        int got = 0;
        return transport_->readRawData(n, got, true);
    }
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head, int headLen, int n) override {
        int got = 0;
        return transport_->readRawData(head, headLen, n, got);
    }
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head, int headLen,
                                                         const std::uint8_t* tail, int tailLen) override {
        int got = 0;
        return transport_->readRawData(head, headLen, tail, tailLen, got);
    }
    BusPortItems inTable() override { return busport::toLinkItems(transport_->getInTable()); }
    BusPortItems outTable() override { return busport::toLinkItems(transport_->getOutTable()); }
    int write(const BusPortItems& items) override {
        Recipe::ItemList list = busport::toRecipeItems(items);
        return transport_->write(list);
    }
    BusPortItems read() override { return busport::toLinkItems(transport_->read()); }

private:
    std::shared_ptr<FlowTransport> transport_;
};

class CanPortAccess : public BusCanPort {
public:
    explicit CanPortAccess(std::shared_ptr<IdTransport> transport) : transport_(std::move(transport)) {}

    bool isReal() override { return transport_->isReal(); }
    // A frame longer than a CAN frame reaches the transport with its length,
    // which refuses it.
    int writeRawData(const BusCanFrame& frame) override {
        Recipe::OneBuffer buffer;
        buffer.id = frame.id;
        buffer.len = frame.len;
        const int n = std::clamp(frame.len, 0, static_cast<std::int32_t>(BusCanFrame::kCapacity));
        std::memcpy(buffer.data, frame.data, static_cast<std::size_t>(n));
        return transport_->writeRawData(buffer);
    }
    std::optional<BusCanFrame> readRawData() override { return toLinkFrame(transport_->readRawData()); }
    std::optional<BusCanFrame> readRawDataById(std::int32_t id) override {
        return toLinkFrame(transport_->readRawDataById(id));
    }
    Table inTable() override { return toTable(transport_->getInTable()); }
    Table outTable() override { return toTable(transport_->getOutTable()); }
    int write(const BusPortItems& items, std::int32_t id) override {
        return transport_->write(busport::toRecipeItems(items), id);
    }
    BusPortItems read(std::int32_t& id) override {
        int got = -1;
        BusPortItems items = busport::toLinkItems(transport_->read(got));
        id = got;
        return items;
    }

private:
    static std::optional<BusCanFrame> toLinkFrame(const std::optional<RawCanFrame>& raw) {
        if (!raw) return std::nullopt;
        BusCanFrame frame;
        frame.id = raw->id;
        const int n = std::clamp(raw->len, 0, static_cast<std::int32_t>(RawCanFrame::kPayload));
        frame.len = n;
        std::memcpy(frame.data, raw->data, static_cast<std::size_t>(n));
        return frame;
    }
    static Table toTable(const IdRecipe::FrameTable& frames) {
        Table out;
        for (const auto& [frameId, list] : frames) out.emplace(frameId, busport::toLinkItems(list));
        return out;
    }

    std::shared_ptr<IdTransport> transport_;
};

}  // namespace rc::control
