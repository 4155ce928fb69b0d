# The formula of the tessel Homebrew tap. `packaging/homebrew/refresh-formula.sh` points it at a new
# release tarball; its dependencies are the README's Homebrew line.
class Tessel < Formula
  desc "Complete set of website icons from one logo"
  homepage "https://tessel.invalid"
  url "https://releases.tessel.invalid/tessel-0.98.0.tar.gz"
  sha256 "07abeefd67dcfd5215cf743f4e1df086dd53ace105c4c7e8ebfdf44feb151b20"

  depends_on "cli11" => :build
  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkg-config" => :build
  depends_on "cairo"
  depends_on "fmt"
  depends_on "fontconfig"
  depends_on "giflib"
  depends_on "icu4c"
  depends_on "jpeg-turbo"
  depends_on "libdeflate"
  depends_on "librsvg"
  depends_on "libsodium"
  depends_on "libspng"
  depends_on "libtiff"
  depends_on "libzip"
  depends_on "openssl"
  depends_on "pugixml"
  depends_on "tbb"
  depends_on "webp"

  uses_from_macos "curl"
  uses_from_macos "zlib"

  def install
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DTESSEL_BUILD_TESTS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  test do
    (testpath/"logo.svg").write <<~SVG
      <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
        <rect width="64" height="64" rx="12" fill="#1d6fd8"/>
        <circle cx="32" cy="32" r="18" fill="#ffffff"/>
      </svg>
    SVG
    system bin/"tessel", "logo.svg", "-o", "icons"
    assert_predicate testpath/"icons/zevodon.ico", :exist?
    assert_match "android-chrome-512x512.png", (testpath/"icons/site.webmanifest").read
    assert_match version.to_s, shell_output("#{bin}/tessel --version")
  end
end
