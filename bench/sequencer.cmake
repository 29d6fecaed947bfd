set(BENCH_DEPS_sequencer engine_sequencer PkgConfig::SNDFILE)
