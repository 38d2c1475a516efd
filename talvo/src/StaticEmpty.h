// Library-internal: the one constant empty text, four zero bytes, empty in every width.
#pragma once

extern const char TalvoEmptyText[4];
