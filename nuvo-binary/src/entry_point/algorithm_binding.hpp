// The algorithm the boundary drives: nuvo::boundary::solve_challenge and help, declared
// in the public algorithm header and defined by the algorithm's NUVO_ALGORITHM (each
// plug-in links exactly one algorithm).
#pragma once

#include "nuvo/algorithm.hpp"
