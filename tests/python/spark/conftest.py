import os
import sys

import pytest


@pytest.fixture(scope="session")
def spark():
    """One real local[2] Spark session for the whole test run: a JVM start takes seconds."""
    pytest.importorskip("pyspark")
    from pyspark.sql import SparkSession

    # Python workers run this interpreter, the one binora is installed in.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    os.environ["PYSPARK_DRIVER_PYTHON"] = sys.executable
    session = (SparkSession.builder.master("local[2]").appName("binora-tests")
               .config("spark.ui.enabled", "false")
               .config("spark.ui.showConsoleProgress", "false")
               .config("spark.sql.shuffle.partitions", "4")
               .config("spark.driver.memory", "1g")
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    yield session
    session.stop()
