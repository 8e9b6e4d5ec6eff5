# Corvane PDF Tools: the two commands a fresh Debian 12 machine needs are `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

# Every Debian package the build, the worker and the tests use.
DEB_PACKAGES := \
  build-essential cmake ninja-build pkg-config git \
  libgtest-dev libgmock-dev libbenchmark-dev \
  nlohmann-json3-dev libicu-dev libssl-dev libzstd-dev libarchive-dev \
  libcurl4-openssl-dev libglib2.0-dev libsecret-1-dev libre2-dev libasio-dev \
  python3 python3-pytest python3-pikepdf python3-fitz python3-img2pdf python3-pil \
  ocrmypdf tesseract-ocr tesseract-ocr-eng ghostscript qpdf pngquant unpaper \
  poppler-utils zstd dbus gnome-keyring libsecret-tools openssl minisign \
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth webkit2gtk-driver libxtst6 \
  libbrotli-dev chromium

# Debian's own Node.js and npm, only when the machine has no node of its own.
NODE_PACKAGES := $(if $(shell command -v node),,nodejs npm)
UI_LOCK_STAMP := ui/node_modules/.qlx-lock.sha256

.PHONY: deps build build-asan test run bench runtime clean

deps:
	@missing=$$(for p in $(DEB_PACKAGES) $(NODE_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@# The front end's packages, installed again only when the lock file changed.
	@if ! sha256sum -c --status $(UI_LOCK_STAMP) 2>/dev/null; then \
	  (cd ui && npm ci --no-audit --no-fund) && sha256sum ui/package-lock.json > $(UI_LOCK_STAMP); \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=ON -DQLX_WORKER_TESTS=OFF -DQLX_UI_TESTS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every test: the C++ tests in the plain build (with the worker's pytest suite) and again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Without a downloaded runtime the program is pointed (QLX_RUNTIME_DIR) at the development runtime
# the build makes over Debian's packages with scripts/make-runtime.
run: build
	@if [ -z "$${QLX_RUNTIME_DIR+set}" ] && ! ls -d "$${XDG_DATA_HOME:-$$HOME/.local/share}"/com.Tallowmere.pdftools/runtime/*/python/bin/python3 >/dev/null 2>&1; then \
	  export QLX_RUNTIME_DIR="$(CURDIR)/$(BUILD)/runtime/dev"; \
	fi; \
	exec ./$(BUILD)/corvane-pdf-tools

# Benchmarks: the Google Benchmark programs built from bench/*.cpp, then every process-level
# benchmark script bench/*/run (given the build folder).
bench: build
	@set -e; for b in $(BUILD)/bench/*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b"; fi; \
	done; \
	for s in bench/*/run; do \
	  if [ -f "$$s" ]; then echo "== $$s"; "$$s" "$(CURDIR)/$(BUILD)"; fi; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
