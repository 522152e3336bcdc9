// Single entry point to Armadillo for the whole library.
//
// Armadillo is used header-only, as a container library: dense matrices, rows and columns,
// transposition and bounds-checked element access. No linear-algebra back end is linked, and
// Armadillo must never print to stderr: errors reach callers only as exceptions.
#pragma once

#include "core/block_cache.hpp"

// Armadillo's arrays take their memory through the block cache, which reuses the large blocks
// of one training for the next while a block_cache::Scope is open (and is malloc and free
// otherwise).
#define ARMA_ALIEN_MEM_ALLOC_FUNCTION block_cache::acquire
#define ARMA_ALIEN_MEM_FREE_FUNCTION block_cache::release

#ifndef ARMA_DONT_USE_WRAPPER
#define ARMA_DONT_USE_WRAPPER
#endif
#ifndef ARMA_DONT_USE_LAPACK
#define ARMA_DONT_USE_LAPACK
#endif
#ifndef ARMA_DONT_USE_BLAS
#define ARMA_DONT_USE_BLAS
#endif
#ifndef ARMA_DONT_USE_ARPACK
#define ARMA_DONT_USE_ARPACK
#endif
#ifndef ARMA_DONT_USE_SUPERLU
#define ARMA_DONT_USE_SUPERLU
#endif
#ifndef ARMA_DONT_USE_HDF5
#define ARMA_DONT_USE_HDF5
#endif
#ifndef ARMA_DONT_USE_OPENMP
#define ARMA_DONT_USE_OPENMP
#endif
#ifndef ARMA_WARN_LEVEL
#define ARMA_WARN_LEVEL 0
#endif

#include <armadillo>
