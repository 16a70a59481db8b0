#include "document_data.h"

namespace win::xml {

DocumentData::~DocumentData() {
    // Collect first: freeing a detached subtree frees the created nodes inside it.
    std::vector<xmlNodePtr> detached;
    for (xmlNodePtr node : created)
        if (!node->parent) detached.push_back(node);
    for (xmlNodePtr node : detached) xmlFreeNode(node);
    xmlFreeDoc(doc);
}

std::shared_ptr<DocumentData> DocumentData::empty() {
    return std::make_shared<DocumentData>(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

}  // namespace win::xml
