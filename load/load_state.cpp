#include "load/load_state.h"

namespace load {

LoadState g_load;

}  // namespace load
