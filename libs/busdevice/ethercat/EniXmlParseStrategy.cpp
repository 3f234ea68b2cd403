#include "busdevice/ethercat/EniXmlParseStrategy.h"

#include <climits>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "busdevice/ethercat/XmlDoc.h"

namespace v::busdevice {

namespace {
constexpr const char* kErrEniParse = "xml file parse error!";
constexpr const char* kErrConfig = "xml file parse error(Config)!";
constexpr const char* kErrOutside = "xml file parse error,variable outside the process image!";

xmlNode* firstChildNamed(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xml::named(c, name)) return c;
    return nullptr;
}

bool hasElementChildren(xmlNode* node) {
    for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}
}  // namespace

void EniXmlParseStrategy::setInStream(char* in) {
    if (!in) throw std::runtime_error("In stream address is NULL!");
    m_in = in;
}

void EniXmlParseStrategy::setOutStream(char* out) {
    if (!out) throw std::runtime_error("Out stream address is NULL!");
    m_out = out;
}

std::int32_t EniXmlParseStrategy::readNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<std::int32_t>(v);
}

std::unique_ptr<DataMapBase> EniXmlParseStrategy::parseDataMapFromFile(const std::string& path,
                                                                       const ECDataMap::LogSink& log) {
    if (!m_in || !m_out) throw std::runtime_error("In(out) stream address is NULL! Please set in(out)!");
    auto map = std::make_unique<ECDataMap>();
    std::cout << path << std::endl;

    xml::Doc doc = xml::readFile(path, nullptr, XML_PARSE_PEDANTIC | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) throw std::runtime_error(kErrEniParse);
    xmlNode* config = firstChildNamed(root, "Config");
    if (!config) throw std::runtime_error(kErrConfig);
    xmlNode* image = firstChildNamed(config, "ProcessImage");
    if (!image || !hasElementChildren(image)) throw std::runtime_error(kErrEniParse);

    const std::int64_t imageBits = static_cast<std::int64_t>(m_imageBytes) * 8;
    for (xmlNode* part = image->children; part; part = part->next) {
        if (part->type != XML_ELEMENT_NODE) continue;
        const bool isOutput = xml::named(part, "Outputs");
        if (!isOutput && !xml::named(part, "Inputs")) continue;
        if (!hasElementChildren(part)) throw std::runtime_error(kErrEniParse);
        char* buffer = isOutput ? m_out : m_in;
        for (xmlNode* var = part->children; var; var = var->next) {
            if (var->type != XML_ELEMENT_NODE || !xml::named(var, "Variable")) continue;
            std::string name;
            std::int32_t bitSize = 0;
            std::int32_t bitOffs = 0;
            for (xmlNode* f = var->children; f; f = f->next) {
                if (f->type != XML_ELEMENT_NODE) continue;
                if (xml::named(f, "Name")) name = xml::text(f);
                else if (xml::named(f, "BitSize")) bitSize = readNumber(xml::text(f));
                else if (xml::named(f, "BitOffs")) bitOffs = readNumber(xml::text(f));
            }
            if (static_cast<std::int64_t>(bitOffs) + bitSize > imageBits) throw std::runtime_error(kErrOutside);
            // A name seen again keeps its first entry.
            map->insert(name, bitOffs, bitSize, buffer, isOutput);
        }
    }

    if (log) {
        for (const auto& entry : map->entries())
            log(entry.first + "  " + std::to_string(entry.second->bitOffset) + "   " +
                std::to_string(entry.second->bitSize));
    }
    return map;
}

}  // namespace v::busdevice
