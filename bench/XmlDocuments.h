// The XML benchmark's documents, as UTF-8: the gateway description from bench/data and
// two generated ones of about 1 MB. The trace test reads the same documents.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace XmlDocuments {

inline std::string Gateway(const char* DataDir) {
    std::ifstream In(std::string(DataDir) + "/gateway.xml", std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Elements that carry their content in attributes.
inline std::string Attributes() {
    std::string D = "<?xml version=\"1.0\"?>\r\n<items>\r\n";
    for (int I = 0; D.size() < 1000000; ++I)
        D += "  <item id=\"" + std::to_string(I) + "\" name=\"item number " + std::to_string(I) +
             "\" kind=\"w\xC3\xA9rk\" value=\"" + std::to_string(I * 7) + "\" flag='yes'/>\r\n";
    return D + "</items>\r\n";
}

// Paragraphs of text.
inline std::string Text() {
    std::string D = "<?xml version=\"1.0\"?>\r\n<book>\r\n";
    const std::string Paragraph =
        "Le caf\xC3\xA9 \xC3\xA9tait ferm\xC3\xA9, so we walked on along the river &amp; talked about "
        "everything and nothing until the light went and the lamps came on one by one.";
    for (int I = 0; D.size() < 1000000; ++I) D += "<p n='" + std::to_string(I) + "'>" + Paragraph + "</p>\r\n";
    return D + "</book>\r\n";
}

}  // namespace XmlDocuments
