class DateUtil:
    """Clock readings for timing the batch steps."""

    @classmethod
    def current_milli_time(cls) -> int:
        """The current time in whole milliseconds since the epoch; no parameters."""
