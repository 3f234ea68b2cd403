#include "control/base/LanguageTable.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace rc::control {

LanguageTable::Map& LanguageTable::entries() {
    static Map map;
    return map;
}

std::string& LanguageTable::emptyText() {
    static std::string empty;
    return empty;
}

std::shared_mutex& LanguageTable::mutex() {
    static std::shared_mutex mu;
    return mu;
}

std::string LanguageTable::translate(std::string_view key) {
    std::shared_lock<std::shared_mutex> lock(mutex());
    const auto it = entries().find(key);
    const std::string_view text = it != entries().end() ? std::string_view(it->second) : key;
    return std::string(text.substr(0, kMaxTextLength));
}

const char* LanguageTable::translateInto(std::string_view key, char* buffer, std::size_t size) noexcept {
    if (size == 0) return buffer;
    std::string_view text = key;
    // The text is copied while the lock is held: the loader may replace the
    // entry as soon as it is released.
    std::shared_lock<std::shared_mutex> lock(mutex(), std::try_to_lock);
    if (lock.owns_lock()) {
        const auto it = entries().find(key);
        if (it != entries().end()) text = it->second;
    }
    const std::size_t length = std::min({text.size(), size - 1, kMaxTextLength});
    std::memmove(buffer, text.data(), length);
    buffer[length] = '\0';
    return buffer;
}

const std::string& LanguageTable::find(std::string_view key) {
    std::shared_lock<std::shared_mutex> lock(mutex());
    const auto it = entries().find(key);
    return it != entries().end() ? it->second : emptyText();
}

void LanguageTable::clear() {
    std::unique_lock<std::shared_mutex> lock(mutex());
    entries().clear();
}

void LanguageTable::set(std::string key, std::string text) {
    std::unique_lock<std::shared_mutex> lock(mutex());
    entries()[std::move(key)] = std::move(text);
}

}  // namespace rc::control
