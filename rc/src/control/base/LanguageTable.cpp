#include "control/base/LanguageTable.h"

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
