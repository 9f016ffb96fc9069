"""The end of every object that holds a handle of the library's."""


class Closing:
    """Closed (close()) at the end of a with block and when collected; a
    failure to close while collected is passed over, as nothing can take it
    then."""

    def close(self):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass
