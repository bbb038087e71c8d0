#pragma once
// --picture: the plan tool draws the lanes of its span into an SVG or PNG
// file. The drawing needs Qt, which the plain tool does not link: the Qt build
// registers a writer (PictureQt.cpp); without one the option is not available.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "names/RelayNames.h"
#include "preview/Preview.h"

namespace tav::plan {

struct Options;

// Draws `result`'s lanes from `from` to `to` (milliseconds since 30 December
// 1899) into `file`, under `title`, the lanes labelled with `names`. Returns
// the error text, or nullopt.
using PictureWriter = std::optional<std::string> (*)(const std::filesystem::path& file,
                                                     const preview::Result& result,
                                                     std::int64_t from, std::int64_t to,
                                                     const std::string& title,
                                                     const RelayNames& names);

void RegisterPictureWriter(PictureWriter writer);
PictureWriter RegisteredPictureWriter();

// Loads the project, runs the span through the preview and writes the picture
// named in `options.picture` (and the --dump file, if asked for). Returns the
// exit status: 2 when no writer is registered, the file cannot be read or the
// picture cannot be written; 3 when a pass met a record it cannot run (the
// picture is written all the same, showing where).
int WritePicture(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tav::plan
