#include "csr/cursor.h"  // IWYU pragma: export
