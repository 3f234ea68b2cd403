#pragma once
// Look-up by name in a fixed table of node slots, shared by the script
// server table and the script client table.
//
// Ownership and threading: borrows the table; the nodes stay the table
// owner's. Each slot is read with one atomic load, so a search may run
// beside the owner's management thread; what a found node is worth after a
// concurrent removal is the caller's concern, as for any slot read.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>

namespace rc::control {

// The first slot whose node nameOf(node) equals name: the node, with index
// its slot; or null with index -1.
template <class Node, std::size_t N, class NameOf>
Node* findNamedSlot(std::array<std::atomic<Node*>, N>& slots, const std::string& name, NameOf nameOf, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
        Node* node = slots[i].load();
        if (node != nullptr && nameOf(*node) == name) {
            index = static_cast<int>(i);
            return node;
        }
    }
    index = -1;
    return nullptr;
}

}  // namespace rc::control
