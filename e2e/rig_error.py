"""The one error of the Wine rig."""


class RigError(AssertionError):
    """The rig could not do what a test asked of it."""
