# Runs the `test do` block of a Homebrew formula against an installed prefix, with stand-ins for the
# few Homebrew helpers such a block uses. Homebrew itself does not run on this machine.
#   ruby formula_test_block.rb FORMULA PREFIX
require "pathname"
require "tmpdir"

class Formula
  class << self
    attr_reader :test_block

    def test(&block)
      @test_block = block
    end

    # The rest of the formula's description (desc, url, depends_on, ...) is not needed here.
    def method_missing(*) = nil
    def respond_to_missing?(*) = true
  end

  def initialize(prefix, testpath, version)
    @prefix = Pathname(prefix)
    @testpath = Pathname(testpath)
    @version = version
  end

  attr_reader :testpath

  def bin = @prefix/"bin"
  def version = @version

  def system(*args)
    Kernel.system(*args.map(&:to_s)) || raise("command failed: #{args.join(" ")}")
  end

  def shell_output(command, status = 0)
    output = `#{command}`
    raise "#{command}: exit status #{$?.exitstatus}, not #{status}" unless $?.exitstatus == status
    output
  end

  def assert_predicate(object, predicate)
    raise "#{object} is not #{predicate}" unless object.public_send(predicate)
  end

  def assert_match(expected, text)
    matched = expected.is_a?(Regexp) ? expected.match?(text) : text.include?(expected)
    raise "#{expected.inspect} not found in #{text.inspect}" unless matched
  end
end

formula, prefix = ARGV
load formula
version = File.read(formula)[/url ".*-(\d+\.\d+\.\d+)\.tar\.gz"/, 1] or raise "no version in the formula's url"
raise "the formula has no test block" unless Tessel.test_block

Dir.mktmpdir do |testpath|
  Dir.chdir(testpath) { Tessel.new(prefix, testpath, version).instance_exec(&Tessel.test_block) }
end
puts "formula test block passed"
