#pragma once

#include <algorithm>
#include <cstddef>

#include <websocketpp/common/memory.hpp>
#include <websocketpp/frame.hpp>
#include <websocketpp/message_buffer/alloc.hpp>
#include <websocketpp/message_buffer/message.hpp>

namespace rc::control::web {

// Hands a page connection's websocket library the buffers of its messages.
// The library asks for a frame's buffer as soon as the frame's header has
// come, sized by the length the header declares (up to the message bound,
// 16 MiB): a peer that declares that much and sends a few bytes would make
// every connection hold the whole of it. Here a buffer starts at most
// kFirstReserveBytes large and grows as the payload comes (the library
// appends each read to it), so what a connection holds follows what its
// peer has really sent.
//
// One per connection, made and used on the server's thread only.
template <class Message>
class PageMessages : public websocketpp::lib::enable_shared_from_this<PageMessages<Message>> {
public:
    using type = PageMessages<Message>;
    using ptr = websocketpp::lib::shared_ptr<type>;
    using weak_ptr = websocketpp::lib::weak_ptr<type>;
    using message_ptr = typename Message::ptr;

    // Large enough that every ordinary page request fits without growing.
    static constexpr std::size_t kFirstReserveBytes = 64 * 1024;

    message_ptr get_message() { return websocketpp::lib::make_shared<Message>(this->shared_from_this()); }

    message_ptr get_message(websocketpp::frame::opcode::value op, std::size_t size) {
        return websocketpp::lib::make_shared<Message>(this->shared_from_this(), op,
                                                      std::min(size, kFirstReserveBytes));
    }

    // Buffers are not kept for reuse.
    bool recycle(Message*) { return false; }
};

}  // namespace rc::control::web
