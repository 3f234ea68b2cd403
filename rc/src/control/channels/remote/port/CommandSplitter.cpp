#include "control/channels/remote/port/CommandSplitter.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

namespace {

bool lineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// `text` is a proper beginning of `word`.
bool properPrefixOf(const std::string& text, const char* word) {
    const std::size_t n = std::strlen(word);
    return text.size() < n && std::strncmp(word, text.c_str(), text.size()) == 0;
}

// The argument word `text` starts with followed by "(", or null.
const char* argumentWord(const std::string& text) {
    for (const char* word : CommandSplitter::kArgumentWords) {
        const std::size_t n = std::strlen(word);
        if (text.size() > n && text.compare(0, n, word) == 0 && text[n] == '(') return word;
    }
    return nullptr;
}

// Where the "(" after an argument word closes: its index, or npos while it
// is still open.
std::size_t argumentClose(const std::string& text, std::size_t open) {
    long depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i;
    }
    return std::string::npos;
}

// The longest tail of `text` that is a proper beginning of `mark`.
std::size_t markTail(const std::string& text, std::size_t from, const char* mark) {
    const std::size_t n = std::strlen(mark);
    for (std::size_t k = std::min(n - 1, text.size() - from); k > 0; --k)
        if (text.compare(text.size() - k, k, mark, k) == 0) return k;
    return 0;
}

}  // namespace

bool CommandSplitter::wholeCommand(const std::string& text) {
    for (const char* word : kWords)
        if (text == word) return true;
    const char* word = argumentWord(text);
    return word != nullptr && argumentClose(text, std::strlen(word)) == text.size() - 1;
}

bool CommandSplitter::mayGrow(const std::string& text) {
    if (text.empty()) return true;
    for (const char* word : kWords)
        if (properPrefixOf(text, word)) return true;
    for (const char* word : kArgumentWords) {
        if (properPrefixOf(text, word) || text == word) return true;
    }
    if (const char* word = argumentWord(text)) {
        if (argumentClose(text, std::strlen(word)) == std::string::npos) return true;
    }
    return markTail(text, 0, kStartMark) > 0;
}

void CommandSplitter::feed(const char* bytes, std::size_t n) {
    if (at_ > 0) {
        pending_.erase(0, at_);
        at_ = 0;
    }
    if (discarding_) {
        // The rest of an over-long command: only a line end ends it.
        std::size_t i = 0;
        while (i < n && !lineEnd(bytes[i])) ++i;
        if (i == n) return;
        discarding_ = false;
        bytes += i;
        n -= i;
    }
    pending_.append(bytes, n);
}

void CommandSplitter::dropPending() {
    pending_.clear();
    at_ = 0;
}

bool CommandSplitter::next(bool scriptMode, Piece& out) {
    out = Piece{};
    return scriptMode ? nextScript(out) : nextCommand(out);
}

bool CommandSplitter::nextCommand(Piece& out) {
    while (at_ < pending_.size() && lineEnd(pending_[at_])) ++at_;
    if (at_ >= pending_.size()) return false;
    std::size_t end = at_;
    while (end < pending_.size() && !lineEnd(pending_[end])) ++end;
    const bool ended = end < pending_.size();
    const std::size_t start = pending_.find(kStartMark, at_);
    if (start != std::string::npos && start < end) {
        out.kind = Kind::ScriptStart;
        at_ = start + std::strlen(kStartMark);
        return true;
    }
    if (end - at_ > kMaxCommand) {
        out.kind = Kind::Overlong;
        if (ended) {
            at_ = end + 1;
        } else {
            discarding_ = true;
            dropPending();
        }
        return true;
    }
    out.text.assign(pending_, at_, end - at_);
    if (!ended && !wholeCommand(out.text) && mayGrow(out.text)) {
        out.text.clear();
        return false;
    }
    at_ = ended ? end + 1 : end;
    return true;
}

bool CommandSplitter::nextScript(Piece& out) {
    if (at_ >= pending_.size()) return false;
    const std::size_t start = pending_.find(kStartMark, at_);
    const std::size_t end = pending_.find(kEndMark, at_);
    if (start != std::string::npos && (end == std::string::npos || start < end)) {
        out.kind = Kind::ScriptStart;
        at_ = start + std::strlen(kStartMark);
        return true;
    }
    out.kind = Kind::ScriptText;
    if (end != std::string::npos) {
        out.text.assign(pending_, at_, end - at_);
        out.end = true;
        at_ = end + std::strlen(kEndMark);
        return true;
    }
    const std::size_t keep = std::max(markTail(pending_, at_, kStartMark), markTail(pending_, at_, kEndMark));
    const std::size_t take = pending_.size() - at_ - keep;
    if (take == 0) return false;
    out.text.assign(pending_, at_, take);
    at_ += take;
    return true;
}

}  // namespace rc::control
