// Pictures and files under one include: the image formats and the files
// layer that writes every output whole or not at all.
#pragma once

#include "files.h"
#include "image_formats.h"
