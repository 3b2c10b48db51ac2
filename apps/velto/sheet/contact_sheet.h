// velto inspect --picture: a contact sheet of an avatar, rendered offscreen.
// The avatar at rest from the front, its face at rest, then its face with
// each expression preset it has and each custom expression at value 1, every
// tile labelled with its name. Lines above the tiles say what the avatar
// lacks (expressions, a face mesh, a head bone) and what was done about odd
// bounds, so a user sees at once which expressions really show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/image.h"

namespace velto::cli {

struct ContactSheetOptions {
  int tile = 240;  // side of each square tile, pixels (64 to 1024)
  int columns = 5;
  std::string fontPath;  // empty: DefaultFontPath()
  int samples = 4;       // multisampling of the tiles
};

struct SheetTile {
  std::string label;
  int x = 0, y = 0, size = 0;  // its square in the sheet, pixels from the top left
  // An expression whose face looks like the face at rest (drawn faded).
  bool unchanged = false;
};

struct ContactSheet {
  Image image;
  std::vector<SheetTile> tiles;    // in order: at rest, face at rest, presets, custom
  std::vector<std::string> notes;  // what is missing or odd, one line each
  // Why the avatar could not be drawn at all; empty when it was.
  std::string error;
  bool drewAvatar() const { return error.empty(); }
};

// `name` heads the sheet (the file's name). A file that cannot be read or
// drawn still gives a sheet, of text only, with `error` set. Throws
// velto::Error when the font or the renderer cannot start.
ContactSheet MakeContactSheet(const std::vector<uint8_t>& file, const std::string& name,
                              const ContactSheetOptions& options = {});

}  // namespace velto::cli
