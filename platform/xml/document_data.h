// One libxml2 document and the nodes created for it: nodes never attached to the tree are freed with it.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <vector>

namespace win::xml {

struct DocumentData {
    xmlDocPtr doc = nullptr;
    std::vector<xmlNodePtr> created;

    explicit DocumentData(xmlDocPtr document) : doc(document) {}
    ~DocumentData();
    DocumentData(const DocumentData&) = delete;
    DocumentData& operator=(const DocumentData&) = delete;

    // A new, empty document.
    static std::shared_ptr<DocumentData> empty();
    // Keeps a new node until the document goes.
    xmlNodePtr keep(xmlNodePtr node) {
        if (node) created.push_back(node);
        return node;
    }
};

}  // namespace win::xml
