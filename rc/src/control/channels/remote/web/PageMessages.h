#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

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
// A continuation frame's header still makes the library reserve room for
// the length it declares in the message's buffer, and every buffer grows
// inside the library without a word to its maker: what the buffers of the
// messages being read hold is looked up instead (readingBytes, for the
// server's PageBudget), and those of a connection closed for it are dropped
// (release).
//
// The buffers of a connection's frames going out (asked for without a size:
// replies, pings, pongs, the close) are followed too (sendingBytes): the
// library's own count of unsent bytes leaves out those its socket is
// writing, which wait as long as the peer does not read, and every frame's
// record, which outweighs a small reply's bytes. Those the library still
// has queued are dropped when the connection is closed for them
// (dropQueued). And the last pong is known (pongWaiting), so that the
// server answers no ping while an earlier one's answer still waits.
//
// One per connection, made and used on the server's thread only.
template <class Message>
class PageMessages : public websocketpp::lib::enable_shared_from_this<PageMessages<Message>> {
    struct Sending {
        websocketpp::lib::weak_ptr<Message> message;
        std::size_t bytes = 0;  // as weighed, 0 until then
    };

public:
    using type = PageMessages<Message>;
    using ptr = websocketpp::lib::shared_ptr<type>;
    using weak_ptr = websocketpp::lib::weak_ptr<type>;
    using message_ptr = typename Message::ptr;

    // Large enough that every ordinary page request fits without growing.
    static constexpr std::size_t kFirstReserveBytes = 64 * 1024;

    // What a frame going out holds beside its header and payload bytes: the
    // library's record of it, made together with its shared count (two
    // words), its entries in the library's queue and write (a pointer, then
    // a pointer and two buffer views), ours in sending_, and the
    // allocator's own words around each of its two blocks (the record, the
    // payload). A reply of some 70 bytes holds about four times its bytes.
    static constexpr std::size_t kAllocatorWords = 2 * sizeof(void*);
    static constexpr std::size_t kFrameRecordBytes = sizeof(Message) + 2 * sizeof(void*) + 2 * sizeof(message_ptr) +
                                                     4 * sizeof(void*) + sizeof(Sending) + 2 * kAllocatorWords;

    // The library makes a connection's own part first and its PageMessages
    // right after, on the same thread: the part that wants to find the
    // connection's PageMessages names its place here, and the next
    // PageMessages made on the thread fills it in.
    static void claimNext(type** place) { t_claim = place; }

    PageMessages() {
        if (t_claim != nullptr) *t_claim = this;
        t_claim = nullptr;
    }

    message_ptr get_message() {
        message_ptr message = websocketpp::lib::make_shared<Message>(this->shared_from_this());
        sending_.push_back({message, 0});
        if (pongNext_) {
            pong_ = message;
            pongNext_ = false;
        }
        return message;
    }

    // The server is about to let the library answer a ping: the library
    // asks for the pong's buffer next, before any other frame going out.
    void answeringPing() { pongNext_ = true; }
    // True while the last ping's pong is queued or being written.
    bool pongWaiting() const { return !pong_.expired(); }

    message_ptr get_message(websocketpp::frame::opcode::value op, std::size_t size) {
        forget();
        message_ptr message = websocketpp::lib::make_shared<Message>(this->shared_from_this(), op,
                                                                     std::min(size, kFirstReserveBytes));
        sized_.push_back(message);
        return message;
    }

    // Buffers are not kept for reuse.
    bool recycle(Message*) { return false; }

    // The room of the buffers handed out with a size that are still in use:
    // the messages (data and control) the library is reading. A reply's
    // own such buffer lives only inside the send that copies it.
    std::size_t readingBytes() {
        forget();
        std::size_t bytes = 0;
        for (const auto& weak : sized_)
            if (const message_ptr message = weak.lock()) bytes += message->get_raw_payload().capacity();
        return bytes;
    }

    // The bytes of the frames going out that are queued or being written,
    // their records (kFrameRecordBytes each) included. A frame is filled in
    // the send that asked for its buffer, before this is asked; it is
    // counted from then until it has been written (frames are written in
    // order: those written are found at the front).
    std::size_t sendingBytes() {
        for (; weighed_ < sending_.size(); ++weighed_) {
            Sending& frame = sending_[weighed_];
            if (const message_ptr message = frame.message.lock()) {
                frame.bytes = message->get_header().size() + message->get_raw_payload().capacity() + kFrameRecordBytes;
                sendingTotal_ += frame.bytes;
            }
        }
        while (!sending_.empty() && sending_.front().message.expired()) {
            sendingTotal_ -= sending_.front().bytes;
            sending_.pop_front();
            --weighed_;
        }
        // A frame dropped unsent behind one still waiting: swept once the
        // list has doubled, so that it stays as long as what is really held.
        if (sending_.size() > 2 * sweptSize_ + 64) {
            for (auto it = sending_.begin(); it != sending_.end();) {
                if (it->message.expired()) {
                    sendingTotal_ -= it->bytes;
                    it = sending_.erase(it);
                } else {
                    ++it;
                }
            }
            weighed_ = sending_.size();
            sweptSize_ = sending_.size();
        }
        return sendingTotal_;
    }

    // Drops the frames the library still has queued, not yet handed to its
    // socket: the newest frames whose payloads together make
    // `queuedPayloadBytes`, the library's count of its queue (payloads
    // only). The connection is closing for them, and they would wait until
    // its socket ends. Each is left without header and payload, so that it
    // adds nothing to the stream should the library still write it; its
    // record stays with the library until then. The frames being written
    // come before them and are never touched (the socket is reading their
    // bytes); where the frames do not add up to the count, none is dropped.
    // The bytes freed.
    std::size_t dropQueued(std::size_t queuedPayloadBytes) {
        sendingBytes();  // every frame weighed, those written gone
        std::vector<std::size_t> queued;
        std::size_t payload = 0;
        for (std::size_t i = sending_.size(); i-- > 0 && payload < queuedPayloadBytes;) {
            if (const message_ptr message = sending_[i].message.lock()) {
                payload += message->get_payload().size();
                queued.push_back(i);
            }
        }
        if (payload != queuedPayloadBytes) return 0;
        std::size_t freed = 0;
        for (const std::size_t i : queued) {
            const message_ptr message = sending_[i].message.lock();
            const std::size_t bytes = message->get_header().size() + message->get_raw_payload().capacity();
            message->set_header(std::string());
            std::string().swap(message->get_raw_payload());
            sending_[i].bytes -= bytes;
            sendingTotal_ -= bytes;
            freed += bytes;
        }
        return freed;
    }

    // Drops what the messages being read hold: the connection is closing
    // and none of them will be delivered. A byte that comes for them later
    // grows them again from nothing.
    void release() {
        forget();
        for (const auto& weak : sized_)
            if (const message_ptr message = weak.lock()) std::string().swap(message->get_raw_payload());
    }

private:
    void forget() {
        sized_.erase(std::remove_if(sized_.begin(), sized_.end(), [](const auto& w) { return w.expired(); }),
                     sized_.end());
    }

    static inline thread_local type** t_claim = nullptr;
    std::vector<websocketpp::lib::weak_ptr<Message>> sized_;
    std::deque<Sending> sending_;
    // sending_'s entries weighed already (from its front), their bytes
    // together, and its size after its last sweep.
    std::size_t weighed_ = 0;
    std::size_t sendingTotal_ = 0;
    std::size_t sweptSize_ = 0;
    bool pongNext_ = false;
    websocketpp::lib::weak_ptr<Message> pong_;
};

}  // namespace rc::control::web
