# The test guest: Debian's kernel under QEMU with the real ALSA sequencer,
# virtual MIDI cards and a USB MIDI gadget (scripts/guest/README.md). The
# targets that run tests in it depend on deps-guest.
.PHONY: deps-guest guest-image guest-image-rt

deps-guest:
	@scripts/install-deps extra/guest

# Builds (or finds up to date) the guest's kernel and initramfs.
guest-image: deps-guest
	scripts/guest/build-image build-guest

# The same guest on Debian's PREEMPT_RT kernel (scripts/guest/run --rt).
guest-image-rt: deps-guest
	scripts/guest/build-image --rt build-guest-rt
