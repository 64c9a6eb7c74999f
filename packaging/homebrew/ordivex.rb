# Homebrew formula for ordivex: builds the release tarball with CMake and
# Ninja against the system's own PCSC framework. Boost is used for its
# headers alone, so it is needed only to build. For a release, set url and
# sha256 to the tarball's (shasum -a 256 ordivex-<version>.tar.gz).
class Ordivex < Formula
  desc "Lets ZentaVolta's web pages read a Belgian eID card through 127.0.0.1"
  homepage "https://zentavolta.example/ordivex"
  url "https://zentavolta.example/releases/ordivex-0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "boost" => :build
  depends_on "cmake" => :build
  depends_on "ninja" => :build
  # libcrypto, linked in statically: the program needs nothing of Homebrew's at run time.
  depends_on "openssl@3" => :build
  depends_on :macos

  def install
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DORDIVEX_TESTS=OFF",
           "-DOPENSSL_ROOT_DIR=#{Formula["openssl@3"].opt_prefix}", "-DOPENSSL_USE_STATIC_LIBS=ON",
           *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  # `brew services start ordivex`: a launch agent of Homebrew's that starts the
  # service at login and again after a crash (not after a clean exit, as
  # `ordivex install`'s agent does). The service trusts its certificate at its
  # start (macOS asks the password once), since no `ordivex install` runs.
  service do
    run [opt_bin/"ordivex"]
    keep_alive crashed: true
    environment_variables ORDIVEX_TRUST_AT_START: "1"
    log_path var/"log/ordivex.log"
    error_log_path var/"log/ordivex.log"
  end

  def caveats
    <<~EOS
      To start ordivex now and at every login, either
        brew services start ordivex
      or, for a launch agent of ordivex's own that also trusts its certificate now:
        #{opt_bin}/ordivex install
      but not both: two agents would start two copies.
      macOS may then show "Background Items Added": keep the
      "Allow in the Background" switch on in System Settings > General > Login Items.
      Settings go in ~/Library/Application Support/zentavolta-ordivex/origins.
    EOS
  end

  test do
    assert_equal "ordivex #{version}\n", shell_output("#{bin}/ordivex --version")
  end
end
