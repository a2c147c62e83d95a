# A thin layer over CMake.
#   make demo     build the program, import the sample capture into a scratch installation, open the reader
#   make check    build and run every test (also under AddressSanitizer and UBSan,
#                 and the import's tests under ThreadSanitizer)
#   make install  the program, its manual page, the help files and an example
#                 configuration under PREFIX (default /usr/local), staged under DESTDIR
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
BINDIR = $(DESTDIR)$(PREFIX)/bin
MANDIR = $(DESTDIR)$(PREFIX)/share/man/man1
DATADIR = $(DESTDIR)$(PREFIX)/share/kels

.PHONY: all deps build program demo install uninstall check test test-asan test-tsan fuzz clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, quietly: what the compiler said is shown only when the
# build fails.  A build directory configured before (a sanitizer build,
# say) keeps its configuration.
program:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kels >$(BUILD)/program-build.log 2>&1 \
	    || { cat $(BUILD)/program-build.log; exit 1; }

# The demo ends well whatever the reader's exit status (tools/demo.sh).
demo: deps
	@$(MAKE) --no-print-directory program
	@tools/demo.sh $(BUILD)/kels

# The program is built first if needed (make does not ask for the test
# programs); help files are installed as far as help/ holds them.
install: program
	install -d $(BINDIR) $(MANDIR) $(DATADIR)
	install -m 755 $(BUILD)/kels $(BINDIR)/kels
	install -m 644 docs/kels.1 $(MANDIR)/kels.1
	install -m 644 examples/kels-install.cfg $(DATADIR)/kels.cfg
	@set -e; for f in help/*.hlp; do \
	    if [ -f "$$f" ]; then echo "install -m 644 $$f $(DATADIR)/"; install -m 644 "$$f" $(DATADIR)/; fi; \
	done

uninstall:
	rm -f $(BINDIR)/kels $(MANDIR)/kels.1 $(DATADIR)/kels.cfg $(DATADIR)/*.hlp
	@rmdir $(DATADIR) 2>/dev/null || true

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELS_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

# The import reads, cuts and stores on threads of their own, and the search
# of the whole store reads on several: their tests run under
# ThreadSanitizer too (a report fails the run).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELS_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target import_tests reader_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/import/import_tests --gtest_brief=1
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/reader/reader_tests --gtest_brief=1 --gtest_filter='*StoreFind*'

# A short fuzz run of the import and of the configuration reader (clang,
# libFuzzer, ASan and UBSan) on a generated seed corpus; README.md says how
# to run them longer.  Being clang's, its build also checks the locks'
# annotations (-Wthread-safety): shared state touched without its lock
# fails make check there.
# The run in make check is repeatable: a fixed seed and a fixed number of
# inputs, with FUZZ_SECONDS only as an upper bound on a slow machine.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120
FUZZ_SEED ?= 1
FUZZ_IMPORT_RUNS ?= 1000
FUZZ_CONFIG_RUNS ?= 200000

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELS_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target import_fuzz config_fuzz gen_capture
	fuzz/make-corpus.sh $(FUZZ_BUILD)/gen_capture $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/import_fuzz -seed=$(FUZZ_SEED) -runs=$(FUZZ_IMPORT_RUNS) -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=8192 -close_fd_mask=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/import
	$(FUZZ_BUILD)/config_fuzz -seed=$(FUZZ_SEED) -runs=$(FUZZ_CONFIG_RUNS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/config

# The fuzz run goes first so that the tests' summary closes the output.
check: fuzz test-tsan test test-asan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
