// The window's text conversions live beside the pages, which show the same texts.
#pragma once

#include "installer/pages/page_text.h"
