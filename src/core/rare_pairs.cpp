#include "core/rare_pairs.hpp"
