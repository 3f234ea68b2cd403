/*
 * Passes frames between the bus cycle's buffers and the recipe transports. An outgoing frame is
 * copied into the one scratch frame and pushed from there; an incoming one is fetched into the
 * same scratch frame and then copied out. Because both directions overwrite it, calls must not
 * overlap.
 */
#include "control/channels/remote/BusFrameLinks.h"

#include <algorithm>
#include <cstring>

#include "control/model/StatusSnapshot.h"

namespace rc::control {

// Equal capacities let the single clamp in heldBytes bound the copies in both directions.
static_assert(static_cast<int>(BusCycle::FrameBuffer::kBytes) == Recipe::OneBuffer::kCapacity,
              "the bus cycle and the recipes carry frames of the same capacity");

namespace {

// A length of -1 gives 0 and 600 gives 512; unclamped, a negative length would turn into a huge
// copy count.
std::size_t heldBytes(std::int32_t length) {
    return static_cast<std::size_t>(std::clamp<std::int32_t>(length, 0, Recipe::OneBuffer::kCapacity));
}

}  // namespace

BusFrameLinks::BusFrameLinks(FlowTransport* rs485, IdTransport* can, FlowTransport* toolRs485,
                             ToolRs485Source toolRs485Enabled)
    : rs485_(rs485), can_(can), tool_(toolRs485), toolEnabled_(toolRs485Enabled) {}

void BusFrameLinks::toRecipeFrame(const FrameBuffer& from, Recipe::OneBuffer& to) {
    const std::size_t n = heldBytes(from.length);
    to.id = from.id;
    std::memcpy(to.data, from.data, n);
    // The scratch frame is reused: without this, an 8-byte frame following a 20-byte one would
    // still carry the older bytes 8 to 19.
    std::memset(to.data + n, 0, sizeof(to.data) - n);
    to.len = static_cast<std::int32_t>(n);
}

void BusFrameLinks::toBusFrame(const Recipe::OneBuffer& from, FrameBuffer& to) {
    const std::size_t n = heldBytes(from.len);
    to.id = from.id;
    // Bytes of the destination past the new length keep their earlier content, so readers must go
    // by length.
    std::memcpy(to.data, from.data, n);
    to.length = static_cast<std::int32_t>(n);
}

void BusFrameLinks::push(Transport* transport, const FrameBuffer& frame) {
    if (!transport) return;
    toRecipeFrame(frame, scratch_);
    transport->push(scratch_);
}

bool BusFrameLinks::get(Transport* transport, FrameBuffer& frame) {
    // On false the caller's frame is left untouched.
    if (!transport || !transport->get(&scratch_)) return false;
    toBusFrame(scratch_, frame);
    return true;
}

void BusFrameLinks::functionOutputs(bool (&out)[BusCycle::kFunctionChannels]) {
    // The status publisher's image, element by element without the lock.
    const auto& image = StatusSnapshot::s_fun_digital_output;
    // The loop below writes one entry per image element, so this also keeps it inside out.
    static_assert(sizeof(image) == BusCycle::kFunctionChannels, "one image byte per function output");
    for (std::size_t k = 0; k < image.size(); ++k) out[k] = relaxedLoad(image[k]) != 0;
}

void BusFrameLinks::pushRs485(const FrameBuffer& frame) { push(rs485_, frame); }
bool BusFrameLinks::getRs485(FrameBuffer& frame) { return get(rs485_, frame); }
void BusFrameLinks::pushCan(const FrameBuffer& frame) { push(can_, frame); }
bool BusFrameLinks::getCan(FrameBuffer& frame) { return get(can_, frame); }
bool BusFrameLinks::toolRs485Enabled() { return toolEnabled_ && toolEnabled_(); }
// The port selection is not checked here or in getToolRs485; asking toolRs485Enabled first is up
// to the caller.
void BusFrameLinks::pushToolRs485(const FrameBuffer& frame) { push(tool_, frame); }
bool BusFrameLinks::getToolRs485(FrameBuffer& frame) { return get(tool_, frame); }

}  // namespace rc::control
