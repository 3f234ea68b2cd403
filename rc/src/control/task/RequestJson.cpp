#include "control/task/RequestJson.h"

namespace rc::control {

namespace {

thread_local const RequestJson::Lend* t_lent = nullptr;

}  // namespace

RequestJson::Lend::Lend(const std::string& text, const rapidjson::Document& doc, unsigned maxDepth)
    : text_(&text), data_(text.data()), size_(text.size()), doc_(&doc), maxDepth_(maxDepth), outer_(t_lent) {
    t_lent = this;
}

RequestJson::Lend::~Lend() { t_lent = outer_; }

RequestJson::RequestJson(const std::string& text, unsigned maxDepth) {
    // The very string object, its bytes where they were: a copy of the text
    // is parsed on its own.
    for (const Lend* lend = t_lent; lend != nullptr; lend = lend->outer_) {
        if (lend->text_ == &text && lend->data_ == text.data() && lend->size_ == text.size() &&
            lend->maxDepth_ <= maxDepth) {
            doc_ = lend->doc_;
            return;
        }
    }
    own_.emplace();
    error_ = v::common::parseJson(*own_, text.data(), text.size(), maxDepth).Code();
    doc_ = &*own_;
}

}  // namespace rc::control
