#pragma once
// Small owning wrappers over libxml2 for the bus configuration readers (name
// map, ENI): a parsed document and attribute or text values copied into
// std::string. Not thread-safe per object; each reader owns its document.
// Documents never load external entities or reach the network.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>

namespace v::busdevice::xml {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A configuration file: no network, no entity expansion, no DTD loading.
inline Doc readFile(const std::string& path, const char* encoding, int extraOptions) {
    xmlInitParser();
    return Doc(xmlReadFile(path.c_str(), encoding, XML_PARSE_NONET | extraOptions));
}

inline bool named(const xmlNode* node, const char* name) {
    return node && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

inline std::string nameOf(const xmlNode* node) {
    return node && node->name ? std::string(reinterpret_cast<const char*>(node->name)) : std::string();
}

// The attribute's value; false when the node has no such attribute.
inline bool attribute(xmlNode* node, const char* name, std::string& out) {
    if (!node || node->type != XML_ELEMENT_NODE) return false;
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return false;
    out.assign(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return true;
}

inline std::string text(xmlNode* node) {
    std::string out;
    xmlChar* v = xmlNodeGetContent(node);
    if (v) {
        out.assign(reinterpret_cast<const char*>(v));
        xmlFree(v);
    }
    return out;
}

}  // namespace v::busdevice::xml
