// Library-internal state of the XML parser.
#pragma once

namespace XMLParser {
// The statement this thread's parser entered last: where its last failure happened.
extern thread_local const char* Stage;
// The deepest nesting a document may have.
constexpr int MaxDepth = 256;
}  // namespace XMLParser
