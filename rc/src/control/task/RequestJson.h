#pragma once
// The JSON document of one request text, read once however many readers
// take their fields from it. A server that has parsed a request to route it
// lends that document (Lend) while it hands the same text to the task's
// readers; a reader of exactly that text (the same string object, unchanged)
// on the lending thread takes the lent document instead of parsing the text
// again. Any other text, on any thread, is parsed here through
// v::common::parseJson, the reader a lender must have used: a reader sees
// the same document either way, and so the same fields and refusals.
//
// Threads: a lend belongs to the thread that made it and ends with its
// scope; readers only read the document and keep nothing of it past the
// call that read it. Allocation: none for a lent document.
// Include only from .cpp files (it pulls in rapidjson).
#include <cstddef>
#include <optional>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

#include "common/JsonParse.h"

namespace rc::control {

class RequestJson {
public:
    // `maxDepth` as parseJson's: a lent document stands for the text only
    // where the lender's bound is no looser than the reader's (what parsed
    // under it parses alike under the reader's).
    explicit RequestJson(const std::string& text, unsigned maxDepth = v::common::kJsonMaxDepth);
    RequestJson(const RequestJson&) = delete;
    RequestJson& operator=(const RequestJson&) = delete;

    // Whether the text is JSON; when not, doc() is null and error() says why.
    bool parsed() const { return error_ == rapidjson::kParseErrorNone; }
    rapidjson::ParseErrorCode error() const { return error_; }
    const rapidjson::Document& doc() const { return *doc_; }

    // While it lives, `doc` is the document of `text` for the readers of this
    // thread. `doc` must be what parseJson made of `text` (successfully,
    // with `maxDepth`); both outlive the lend. Lends nest.
    class Lend {
    public:
        Lend(const std::string& text, const rapidjson::Document& doc,
             unsigned maxDepth = v::common::kJsonMaxDepth);
        ~Lend();
        Lend(const Lend&) = delete;
        Lend& operator=(const Lend&) = delete;

    private:
        friend class RequestJson;
        const std::string* text_;
        const char* data_;
        std::size_t size_;
        const rapidjson::Document* doc_;
        unsigned maxDepth_;
        const Lend* outer_;
    };

private:
    std::optional<rapidjson::Document> own_;
    const rapidjson::Document* doc_ = nullptr;
    rapidjson::ParseErrorCode error_ = rapidjson::kParseErrorNone;
};

}  // namespace rc::control
