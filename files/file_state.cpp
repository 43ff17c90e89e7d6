#include "files/file_state.h"

namespace files {

file_state fst;

}  // namespace files
