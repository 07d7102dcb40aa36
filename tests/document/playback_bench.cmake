# Included from tests/document/document.cmake: the live spectrum's tick beside
# FFTW 3 (libfftw3-dev, a benchmark peer only; -DLYRO_BENCH=ON).
if(LYRO_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
  lyro_bench(document_spectrum_bench ${CMAKE_CURRENT_LIST_DIR}/bench/spectrum_bench.cpp
    LIBS tonewright_document PkgConfig::FFTW3)
endif()
