"""The warnings binora gives about a column that still gets bins, only not the usual ones."""


class DegenerateColumnWarning(UserWarning):
    """A column is constant or has no values at all.

    It gets one bin, or only the missing bin.
    """


class PrebinnedColumnWarning(UserWarning):
    """A column of a dask fit was pre-binned to quantile edges before its tree was grown.

    It had more distinct values than ``max_distinct``; its cuts fall on those edges.
    """


class UnmetConstraintWarning(UserWarning):
    """A constraint on a column's bins cannot be met by two or more bins.

    The column gets the best bins that meet every constraint, down to one bin.
    """
