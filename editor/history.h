// Undo and redo: every change of the program as one step, the bytes it took
// away and put in, with the place before and after it (the cursor, the view
// and the marked block). A run of typed characters is one step. Loading a
// file, "Новый" and reading the board begin a new history; the program
// counts as unchanged exactly when it stands where it was saved or loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace editor {

// The place around the program: the cursor, the view and the marked block.
struct place {
  int16_t adr_text = 0, golova = 0, curx = 50, cury = 50;
  uint8_t MarkBlock = 0;
  int16_t BegBlock = 0, EndBlock = 0;
  bool operator==(const place&) const = default;
};

struct step {
  int at = 0;            // where the bytes differ
  std::string removed;   // the bytes there before
  std::string inserted;  // the bytes there after
  place before, after;
};

struct history_state {
  // The steps made, oldest first; a deque, so that the oldest goes from the
  // front at once however many there are.
  std::deque<step> steps;
  size_t applied = 0;  // how many of them stand; the rest can be redone
  // The number of steps applied when the program was saved or loaded; -1
  // when no such state can come back.
  long saved_at = 0;
  // The program as the steps leave it (its bytes without the editor's end
  // cell); none until the first change after a reset is looked at.
  std::optional<std::string> known;
  bool typing = false;      // the last step is a run of typed characters still open
  std::string typing_from;  // the program before that run
  // The memory the steps take, in bytes: each step's own size and the
  // buffers of its bytes removed and inserted (memory_of).
  size_t bytes = 0;
};
extern history_state hist;

namespace history {

// The most steps kept, and the most memory they take; the oldest go first
// (the last step always stays).
constexpr size_t most_steps = 100000;
constexpr size_t most_bytes = size_t{64} << 20;

// The memory a step takes: its own size, and the buffers its strings hold
// beyond that (a short string lives inside the step).
size_t memory_of(const step& s);

// The place now.
place here();
// The program's bytes now, without the editor's end cell.
std::string content();

// Before a key or an operation that may change the program: where it starts.
place before();
// After it: the change, if the program changed since the last step, becomes
// a step from before; typed (a character typed) joins the step before when
// that was typed too, with nothing between. Any other call ends a run of
// typing.
void after(const place& before, bool typed = false);

// The step back, or forward again; false when there is none. The bytes and
// the place come back; the caller draws. yes_edit follows clean().
bool undo();
bool redo();

// A new history: clean for a program saved or loaded (or new), else one
// that counts as changed whatever is undone.
void reset(bool clean);
// The program was saved as it stands.
void saved();
// Whether the program stands as it was saved or loaded.
bool clean();

}  // namespace history

}  // namespace editor
