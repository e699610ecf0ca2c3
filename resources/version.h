// The release's version and its copyright line, for the version resource and scripts/package.sh.
#ifndef OMBRIX_VERSION_H
#define OMBRIX_VERSION_H

#define OMBRIX_VERSION_MAJOR 1
#define OMBRIX_VERSION_MINOR 0
#define OMBRIX_VERSION_PATCH 0
#define OMBRIX_VERSION_TEXT "1.0.0.0"
#define OMBRIX_COPYRIGHT "Copyright (c) 2026 The Ombrix developers"

#endif
