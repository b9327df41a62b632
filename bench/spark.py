"""The local Spark session every Spark benchmark runs on, built in this one place."""
import os
import sys


def spark_session(app_name, shuffle_partitions=2, driver_memory="3g"):
    """A local[2] session named `app_name` with the UI and the console progress off and only error
    lines logged. Spark's Python workers run this interpreter, so they import the same (staged) build
    as the driver."""
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    from pyspark.sql import SparkSession

    spark = (
        SparkSession.builder.master("local[2]")
        .appName(app_name)
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.sql.shuffle.partitions", str(shuffle_partitions))
        .config("spark.driver.memory", driver_memory)
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    return spark
