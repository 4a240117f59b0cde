// The translation unit that builds the test programs' shared precompiled header
// (station_test_pch in cmake/Station.cmake); it holds no code of its own.
