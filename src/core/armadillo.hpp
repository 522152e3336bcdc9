// Single entry point to Armadillo for the whole library.
//
// Armadillo is used header-only, as a container library: dense matrices, rows and columns,
// transposition and bounds-checked element access. No linear-algebra back end is linked, and
// Armadillo must never print to stderr: errors reach callers only as exceptions.
#pragma once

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
