// Entry points whose bodies are still to come; they go away as the real operations land in
// their own files.
#include "controller/WindowController.h"

namespace kd {

}  // namespace kd
