# make test        install what is missing, build with sanitizers, run every test
# make bench       optimised build of the benchmark programs under bench/
# make bench-host  requests per second of qelhost beside nginx (wrk)
#                  and pages over bases beside nginx + PHP-FPM + SQLite
# make run         build and start qelhost on 127.0.0.1:8080 serving the JYScript sample site
# make tsan        the threaded tests under ThreadSanitizer
JOBS  ?= $(shell nproc)
BUILD ?= build
BENCH_BUILD ?= build-bench
TSAN_BUILD ?= build-tsan

.PHONY: test bench bench-host run tsan deps clean

deps:
	@scripts/install-deps.sh test

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS)

bench:
	@scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
	  -DQEL_SANITIZE=OFF -DQEL_TESTS=OFF -DQEL_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)

bench-host: bench
	bench/qelhost_bench.sh $(BENCH_BUILD)
	bench/hostpages_bench.sh $(BENCH_BUILD)

run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target qelhost JYScript qelsamplebase
	scripts/run-site.sh $(BUILD)

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=OFF -DQEL_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target cgikit_tests qelhost_tests platform_tests dbman_tests dbcore_tests
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target script_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -R '^(PageCacheTest|ZorGlobalTest)'
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -R '^(SessionTest|CGIWrap|QelHost|HostLimits|Registry|DbNet|UserManageThreads|FileServer|MsgSocket|DBServerSocket|RemoteRecordsTest|DBServerFiles)'
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -R '^(ManagerTest\.(ReadersAndWriters|TextIndexMerges|LongExclusive|LaterOpens|AnOpenWaiting|AnOwnSource)|SharedCrashTest|BaseShareModes|Modes/BaseShareTest)'
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target rynclient_tests zorclient_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -R '^(ConnectionPool|ZorTest|NetSocket|CheckedMsg|ClientLog)'
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target qeltrans_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -R '^(QelTransLinkTest.TranslationsGoOn|SynonymTest.LookupsGoOn)'
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target gavclient_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -R '^(DailyLogTest|GavTreeTest|ChunkStream|GavPeerTest|GavTransferTest)'
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target oldgavclient_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -R '^OldGavTest.TwoClients'
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -R '^(ServerHost|HostProgram|AdminServer|AutoAction)'

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(TSAN_BUILD)
